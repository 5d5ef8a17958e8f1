#include "lib/parser/flat_xml.hpp"

#include <cstdint>
#include <cstring>

#include "lib/parser/short_copy.hpp"

namespace parser {

FlatXML::FlatXML(std::istream& in) : xp_(in) {}

const std::string* FlatXML::Names::Find(std::string_view name) {
  const std::size_t n = name.size();
  const char* p = name.data();
  std::uint64_t a = 0, b = 0;
  if (n >= 8) {
    std::memcpy(&a, p, 8);
    std::memcpy(&b, p + n - 8, 8);
  } else if (n >= 4) {
    std::uint32_t x, y;
    std::memcpy(&x, p, 4);
    std::memcpy(&y, p + n - 4, 4);
    a = x;
    b = y;
  } else if (n > 0) {
    a = static_cast<unsigned char>(p[0]) | static_cast<unsigned>(static_cast<unsigned char>(p[n / 2])) << 8;
    b = static_cast<unsigned char>(p[n - 1]);
  }
  const std::uint64_t h = (a * 0x9E3779B97F4A7C15ull) ^ ((b + n) * 0xC2B2AE3D27D4EB4Full);
  const std::string*& slot = slots_[(h >> 40) % kSlots];
  if (slot != nullptr && SameBytes(*slot, name)) return slot;
  auto it = all_.find(std::string(name));
  if (it == all_.end()) it = all_.emplace(name).first;
  slot = &*it;
  return slot;
}

base::Error FlatXML::load() {
  int depth = 0;
  // The open elements, each with its place in the pending list.
  struct Open {
    tag* e;
    std::size_t pending_at;
  };
  std::vector<Open> stack;
  // Started elements not yet taken as the child of their parent. A parent's
  // children are always the entries after the parent itself, so the list
  // only ever grows and shrinks at its end.
  std::vector<tag*> pending;
  tag* last = nullptr;
  while (xp_.Next()) {
    const xml::Token& t = xp_.token();
    switch (t.kind) {
      case xml::Kind::StartElement: {
        tag* e = &store_.emplace_back();
        e->name = names_.Find(t.name);
        e->level = depth;
        last = e;
        stack.push_back(Open{e, pending.size()});
        pending.push_back(e);
        ++depth;
        break;
      }
      case xml::Kind::CharData:
        // An element keeps the first text run after its start tag; text after
        // a child's end tag goes to that child when it has none yet.
        if (last != nullptr && !last->assigned) {
          last->value = xp_.TakeText();
          last->assigned = true;
        }
        break;
      case xml::Kind::EndElement: {
        const Open open = stack.back();
        tag* e = open.e;
        stack.pop_back();
        // Newest first: the children stand in reverse document order.
        std::size_t count = 0;
        for (std::size_t i = pending.size(); i > open.pending_at + 1; --i) count += pending[i - 1]->level == e->level + 1;
        if (count > 0) {
          e->kids = kids_.Take(count);
          e->kid_count = count;
          std::size_t k = 0;
          for (std::size_t i = pending.size(); i > open.pending_at + 1; --i) {
            if (pending[i - 1]->level == e->level + 1) e->kids[k++] = pending[i - 1];
          }
        }
        pending.resize(open.pending_at + 1);
        e->ended = true;
        --depth;
        break;
      }
    }
  }
  return xp_.Err();
}

void FlatXML::giveBack() {
  for (std::size_t i = 0; i < lent_.size(); ++i) lent_[i]->value.swap(segm_.Elems[i].Text);
  lent_.clear();
}

FlatXML::tag* FlatXML::advance() {
  if (!ready_) {
    ready_ = true;
    err_ = load();
    loaded_ = true;
  }
  if (err_) return nullptr;
  // Elements come in the order of their start tags, each once its end tag
  // was read.
  while (next_ < store_.size() && !store_[next_].ended) ++next_;
  if (next_ >= store_.size()) return nullptr;
  tag* e = &store_[next_];
  // The document was loaded long ago and mostly left the cache: the entries
  // a later Scan meets (an element's children follow it) are fetched ahead,
  // and the child lists of nearer ones, whose entries are back by then.
  constexpr std::size_t kAhead = 128, kListsAhead = 32;
  if (next_ + kAhead < store_.size()) {
    const char* far = reinterpret_cast<const char*>(&store_[next_ + kAhead]);
    __builtin_prefetch(far);
    __builtin_prefetch(far + 64);
  }
  if (next_ + kListsAhead < store_.size()) {
    const tag& near = store_[next_ + kListsAhead];
    if (near.kid_count > 0) __builtin_prefetch(near.kids);
  }
  ++next_;
  segm_.Index = yielded_++;
  index_ = yielded_;
  return e;
}

bool FlatXML::ScanNodes(std::string_view* name, std::vector<Node>* kids) {
  tag* e = advance();
  if (e == nullptr) return false;
  *name = *e->name;
  kids->resize(e->kid_count);
  Node* out = kids->data();
  for (std::size_t k = 0; k < e->kid_count; ++k) {
    const tag* t = e->kids[k];
    out[k] = Node{*t->name, t->value};
  }
  return true;
}

bool FlatXML::Scan() {
  giveBack();
  tag* e = advance();
  if (e == nullptr) return false;
  // The segment and its elements keep their storage from one element to
  // the next.
  if (!SameBytes(segm_.Name, *e->name)) AssignBytes(&segm_.Name, *e->name);
  segm_.Text.clear();
  segm_.Raw.clear();
  segm_.Elems.resize(e->kid_count + 1);
  lent_.reserve(e->kid_count + 1);
  std::size_t at = 0;
  auto lend = [&](tag* t) {
    Element& el = segm_.Elems[at++];
    // The same place of the same kind of segment has the same name.
    if (!SameBytes(el.Name, *t->name)) AssignBytes(&el.Name, *t->name);
    el.Text.clear();
    el.Sub = false;
    el.SubIndex = 0;
    el.Text.swap(t->value);
    lent_.push_back(t);
  };
  lend(e);
  for (std::size_t k = 0; k < e->kid_count; ++k) lend(e->kids[k]);
  return true;
}

}  // namespace parser
