/*
 * Fills local and UTC calendar fields with the Windows _s calls. The offset comes from reading the
 * UTC fields back as local time.
 */
#include <ctime>

namespace base::detail {

bool LocalTm(std::time_t t, std::tm* out) { return localtime_s(out, &t) == 0; }
bool UtcTm(std::time_t t, std::tm* out) { return gmtime_s(out, &t) == 0; }
long OffsetOf(std::time_t t, const std::tm& local) {
  std::tm u{};
  gmtime_s(&u, &t);
  u.tm_isdst = local.tm_isdst;
  std::time_t as_local = std::mktime(&u);
  return static_cast<long>(t - as_local);
}

}  // namespace base::detail
