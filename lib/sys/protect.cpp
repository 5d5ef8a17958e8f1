/*
 * Base64Encode and Base64Decode convert between bytes and padded base64 text. ProtectText and
 * UnprotectText put them in front of Protect and Unprotect, so protected bytes can live in text
 * files.
 */
#include "lib/sys/protect.hpp"

#include <array>

namespace sys {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Computed at compile time. Every byte outside the alphabet maps to -1, which the decoder reports
// as an invalid character.
constexpr std::array<int8_t, 256> DecodeTable() {
  std::array<int8_t, 256> t{};
  for (auto& v : t) v = -1;
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}
constexpr auto kDecode = DecodeTable();

}  // namespace

std::string Base64Encode(std::string_view in) {
  std::string out;
  // Each group of 3 bytes gives 4 characters, and a partial group rounds up. For example, 4 bytes
  // reserve (6/3)*4 = 8 characters.
  out.reserve((in.size() + 2) / 3 * 4);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(in[k])); };
  for (; i + 3 <= in.size(); i += 3) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  // One leftover byte gives two characters and "==". For "f" (0x66), v is 0x660000, so the indices
  // are 25 and 32, giving "Zg==".
  if (in.size() - i == 1) {
    uint32_t v = byte(i) << 16;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += "==";
  } else if (in.size() - i == 2) {
    uint32_t v = byte(i) << 16 | byte(i + 1) << 8;
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += '=';
  }
  return out;
}

base::Result<std::string> Base64Decode(std::string_view in) {
  if (in.size() % 4 != 0) return base::Fail(base::Error("base64: length is not a multiple of 4"));
  std::string out;
  out.reserve(in.size() / 4 * 3);
  for (size_t i = 0; i < in.size(); i += 4) {
    int pad = 0;
    uint32_t v = 0;
    for (size_t k = 0; k < 4; ++k) {
      char c = in[i + k];
      int d;
      // '=' is taken only in the last group, at position 2 or 3. Any other character after a '='
      // is refused, so "=Zg=" and "Z===" fail.
      if (c == '=' && i + 4 == in.size() && k >= 2) {
        ++pad;
        d = 0;
      } else {
        if (pad) return base::Fail(base::Error("base64: data after padding"));
        d = kDecode[static_cast<unsigned char>(c)];
        if (d < 0) return base::Fail(base::Errorf("base64: invalid character at %d", static_cast<int>(i + k)));
      }
      v = v << 6 | static_cast<uint32_t>(d);
    }
    out += static_cast<char>(v >> 16 & 0xFF);
    // Each '=' drops one output byte, so "Zg==" yields only "f".
    if (pad < 2) out += static_cast<char>(v >> 8 & 0xFF);
    if (pad < 1) out += static_cast<char>(v & 0xFF);
  }
  return out;
}

base::Result<std::string> ProtectText(std::string_view plain) {
  auto blob = Protect(plain);
  if (!blob) return base::Fail(blob.error());
  return Base64Encode(*blob);
}

base::Result<std::string> UnprotectText(std::string_view text) {
  auto blob = Base64Decode(text);
  // Any decode failure is reported as this single damage message instead of the decoder's own
  // error.
  if (!blob) return base::Fail(base::Error("protected value is damaged (not base64)"));
  return Unprotect(*blob);
}

}  // namespace sys
