// Index pages: expanding and packing the four key compressions, entry edits in
// place, per-entry record counts, capacity, and the free page chain. The
// B-tree code above calls these for every key it reads or writes, so nothing
// here allocates per key. Below it are only the key-compression counters of
// the support library and the error raiser. Must never read or write outside
// the page image or the expanded entries, whatever the image holds.
#include "engine/storage/index_page.h"

#include <algorithm>
#include <atomic>
#include <string>

#include "engine/support/engine_error.h"
#include "engine/support/key_encoders.h"

namespace kt7 {
namespace {

[[noreturn]] void RaiseCorruptPage(std::string_view table_name) {
  RaiseTableError(MOVARI_INDEXCORRUPT, std::string(table_name));
}

constexpr int kMaxCount = kMaxCompressedByteCount;  // 254

// Numbers every packing of every page in the process, so that an image
// named by one is never taken for another's.
std::atomic<uint64_t> g_packings{0};

// One entry's bytes (a key and its pointers, a few dozen bytes) in inline
// moves, the last of each size overlapping the one before it: a library
// call per entry cost more than the copy when a page of hundreds of entries
// is expanded.
inline void CopyEntryBytes(uint8_t* to, const uint8_t* from, size_t n) {
  if (n >= 16) {
    for (size_t i = 0; i + 16 < n; i += 16) std::memcpy(to + i, from + i, 16);
    std::memcpy(to + n - 16, from + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(to, from, 8);
    std::memcpy(to + n - 8, from + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(to, from, 4);
    std::memcpy(to + n - 4, from + n - 4, 4);
  } else {
    for (size_t i = 0; i < n; ++i) to[i] = from[i];
  }
}

inline uint64_t Load8(const uint8_t* from) {
  uint64_t word;
  std::memcpy(&word, from, sizeof word);
  return word;
}

inline void Store8(uint8_t* to, uint64_t word) {
  std::memcpy(to, &word, sizeof word);
}

// One stored part of `stored` bytes (16 * (C - 1) < stored <= 16 * C) in C
// 16-byte moves, the last ending where the part ends, then the 8 bytes after
// it cleared. The move count fixed per page leaves no loop or size test to
// each entry.
template <int C>
inline void ExpandLongEntry(uint8_t* to, const uint8_t* from, size_t stored) {
  for (int i = 0; i < C - 1; ++i) std::memcpy(to + 16 * i, from + 16 * i, 16);
  std::memcpy(to + stored - 16, from + stored - 16, 16);
  Store8(to + stored, 0);
}

template <int C>
void ExpandLongEntries(uint8_t* dst, const uint8_t* src, size_t fast, size_t stored, size_t e) {
  for (size_t a = 0; a < fast; ++a) ExpandLongEntry<C>(dst + a * e, src + a * stored, stored);
}

// Expands `count` entries stored `stored` bytes apart from src (area bytes
// readable there) into entries `e` bytes apart at dst (count x e bytes), the
// e - stored bytes (2 to 6) after each stored part zero. Every byte of dst
// is written. An entry's writes may reach up to 16 bytes past its start into
// the next entry, which is written after it; only the last entries, whose
// reach would leave dst or whose 16-byte read would leave the image, take
// exact moves.
void ExpandFixedEntries(uint8_t* dst, const uint8_t* src, size_t area, size_t count, size_t stored,
                        size_t e) {
  const size_t total = count * e;
  const bool short_entry = stored <= 16;
  const size_t reach = std::max<size_t>(short_entry ? 16 : stored, stored + 8);
  size_t fast = 0;
  if (total >= reach && (!short_entry || area >= 16)) {
    fast = std::min(count, (total - reach) / e + 1);
    if (short_entry) fast = std::min(fast, (area - 16) / stored + 1);
  }
  size_t a = 0;
  if (stored <= 8) {
    // One word covers the stored part; a second clears the bytes after it.
    for (; a < fast; ++a) {
      uint8_t* to = dst + a * e;
      Store8(to, Load8(src + a * stored));
      Store8(to + stored, 0);
    }
  } else if (short_entry) {
    // One 16-byte move covers the stored part; a word clears the bytes
    // after it.
    for (; a + 2 <= fast; a += 2) {
      const uint8_t* from = src + a * stored;
      uint8_t* to = dst + a * e;
      std::memcpy(to, from, 16);
      Store8(to + stored, 0);
      std::memcpy(to + e, from + stored, 16);
      Store8(to + e + stored, 0);
    }
    for (; a < fast; ++a) {
      std::memcpy(dst + a * e, src + a * stored, 16);
      Store8(dst + a * e + stored, 0);
    }
  } else {
    switch ((stored + 15) / 16) {
      case 2:
        ExpandLongEntries<2>(dst, src, fast, stored, e);
        break;
      case 3:
        ExpandLongEntries<3>(dst, src, fast, stored, e);
        break;
      case 4:
        ExpandLongEntries<4>(dst, src, fast, stored, e);
        break;
      case 5:
        ExpandLongEntries<5>(dst, src, fast, stored, e);
        break;
      case 6:
        ExpandLongEntries<6>(dst, src, fast, stored, e);
        break;
      default:
        for (size_t i = 0; i < fast; ++i) {
          uint8_t* to = dst + i * e;
          CopyEntryBytes(to, src + i * stored, stored);
          Store8(to + stored, 0);
        }
        break;
    }
    a = fast;
  }
  for (; a < count; ++a) {
    uint8_t* to = dst + a * e;
    CopyEntryBytes(to, src + a * stored, stored);
    std::memset(to + stored, 0, e - stored);
  }
}

}  // namespace

TIndexPageParams TIndexPageParams::FromDescriptor(const TIndexDescriptor& desc) {
  TIndexPageParams p;
  p.key_size = std::min<int>(desc.KeySize, kMaxKeySize);
  p.unique = desc.Unique != 0;
  p.text_index = desc.TextIndex != 0;
  p.compression = desc.Compression <= kCompressFull ? desc.Compression : kCompressNone;
  return p;
}

TIndexPage::TIndexPage(uint32_t page_size) : page_size_(page_size) {}

void TPageBytes::Reallocate(size_t bytes) {
  std::unique_ptr<uint8_t[]> room(new uint8_t[bytes]);
  if (size_ > 0) std::memcpy(room.get(), bytes_.get(), size_);
  bytes_ = std::move(room);
  capacity_ = bytes;
}

// --- Buffer operations ------------------------------------------------------------

int TIndexPage::MinPackedEntrySize() const {
  const int k = params_.key_size;
  switch (params_.compression) {
    case kCompressDuplicates:
      return k - std::min(k, kMaxCount) + 5;
    case kCompressTrailing:
      return k - std::min(HasRecordIDTail(0) ? k - 4 : k, kMaxCount) + 5;
    case kCompressFull:
      return std::max(6, k - 2 * kMaxCount + 6);
    default:
      return k + 4;
  }
}

void TIndexPage::ReserveEntries() {
  // The most entries a page of this index holds, plus the one an insert adds
  // before the page is split.
  const int area = static_cast<int>(page_size_) - kIndexPageHeaderSize;
  if (params_.key_size == 0) {  // a raw page
    data_.reserve(static_cast<size_t>(std::max(0, area)));
    return;
  }
  const int smallest = std::max(1, std::min(MinPackedEntrySize(), params_.key_size + 4));
  const size_t entries = static_cast<size_t>(std::max(0, area) / smallest + 1);
  data_.reserve(std::max(entries * static_cast<size_t>(EntrySize()), static_cast<size_t>(area)));
}

void TIndexPage::Clear(const TIndexPageParams& params) {
  header_ = TIndexPageHeader{};
  params_ = params;
  data_.clear();
  packed_size_ = 0;
  ForgetPacking();
  ForgetTotal();
  *changed_ = false;
  ReserveEntries();
}

void TIndexPage::ClearRaw() {
  Clear(TIndexPageParams{});
}

void TIndexPage::Assign(const TIndexPage& other) {
  if (this == &other) return;
  page_size_ = other.page_size_;
  header_ = other.header_;
  params_ = other.params_;
  ReserveEntries();
  data_.resize(other.data_.size());
  if (!data_.empty()) std::memcpy(data_.data(), other.data_.data(), data_.size());
  packed_size_ = other.packed_size_;
  ForgetPacking();
  total_ = other.total_;
  *changed_ = *other.changed_;
}

void TIndexPage::LoadImage(std::span<const uint8_t> image, std::string_view table_name,
                           uint64_t packing) {
  ForgetTotal();
  data_.clear();
  packed_size_ = 0;
  ForgetPacking();
  header_ = TIndexPageHeader{};
  *changed_ = false;
  if (image.size() < page_size_ || page_size_ <= static_cast<uint32_t>(kIndexPageHeaderSize)) {
    RaiseCorruptPage(table_name);
  }
  TIndexPageHeader header;
  std::memcpy(&header, image.data(), kIndexPageHeaderSize);
  const size_t area = page_size_ - kIndexPageHeaderSize;
  const uint8_t* src = image.data() + kIndexPageHeaderSize;

  if (header.PageType == kPageRaw) {
    data_.resize(area);
    std::memcpy(data_.data(), src, area);
    header_ = header;
    header_.PackedSize = 0;
    return;
  }
  if (header.PageType > kPageRaw) RaiseCorruptPage(table_name);
  const int count = header.EntryCount;
  if (count == 0) {
    header_ = header;
    header_.PackedSize = 0;
    return;
  }

  const int k = params_.key_size;
  const size_t e = static_cast<size_t>(EntrySize());
  const bool leaf = header.PageType == kPageLeaf || header.PageType == kPageRootLeaf;
  if (k == 0) RaiseCorruptPage(table_name);

  if (!leaf || params_.compression == kCompressNone) {
    const size_t stored = static_cast<size_t>(k) + (leaf || params_.text_index ? 4 : 8);
    if (static_cast<size_t>(count) * stored > area) RaiseCorruptPage(table_name);
    data_.resize(static_cast<size_t>(count) * e);
    ExpandFixedEntries(data_.data(), src, area, static_cast<size_t>(count), stored, e);
    header_ = header;
    header_.PackedSize = 0;
    if (packing != 0) KeepPacking(src, static_cast<size_t>(count) * stored, packing);
    return;
  }

  // A compressed leaf: every entry is checked against the bytes left before
  // anything is copied out of it.
  if (static_cast<size_t>(count) * static_cast<size_t>(MinPackedEntrySize()) > area) {
    RaiseCorruptPage(table_name);
  }
  // Storage grows unzeroed: each entry below writes all of its K + 10 bytes.
  data_.resize(static_cast<size_t>(count) * e);
  // A packing kept needs where each entry starts in it.
  uint16_t* starts = nullptr;
  if (packing != 0) {
    if (offsets_.size() < static_cast<size_t>(count) + 1) offsets_.resize(count + 1);
    starts = offsets_.data();
  }
  size_t pos = 0;
  const auto fail = [&]() {
    data_.clear();
    RaiseCorruptPage(table_name);
  };
  const auto need = [&](size_t bytes) {
    if (bytes > area - pos) fail();
  };
  for (int a = 1; a <= count; ++a) {
    uint8_t* key = data_.data() + (a - 1) * e;
    const uint8_t* prev = a > 1 ? key - e : nullptr;
    int lead = 0;
    int trail = 0;
    if (starts != nullptr) starts[a - 1] = static_cast<uint16_t>(pos);
    switch (params_.compression) {
      case kCompressDuplicates: {
        need(1);
        lead = a > 1 ? src[pos] : 0;
        if (lead > std::min(k, kMaxCount)) fail();
        const size_t stored = static_cast<size_t>(k - lead) + 4;
        need(1 + stored);
        if (lead > 0) std::memcpy(key, prev, lead);
        std::memcpy(key + lead, src + pos + 1, stored);
        pos += 1 + stored;
        break;
      }
      case kCompressTrailing: {
        need(1);
        trail = src[pos];
        const bool tail = HasRecordIDTail(0);
        if (trail > std::min(tail ? k - 4 : k, kMaxCount)) fail();
        const size_t stored = static_cast<size_t>(k - trail) + 4;
        need(1 + stored);
        const uint8_t* from = src + pos + 1;
        if (tail) {
          const int head = k - trail - 4;
          std::memcpy(key, from, head);
          std::memset(key + head, 0, trail);
          std::memcpy(key + k - 4, from + head, 8);  // record ID, record number
        } else {
          std::memcpy(key, from, k - trail);
          std::memset(key + k - trail, 0, trail);
          std::memcpy(key + k, from + k - trail, 4);
        }
        pos += 1 + stored;
        break;
      }
      default: {  // full
        need(2);
        lead = a > 1 ? src[pos] : 0;
        trail = src[pos + 1];
        if (lead > std::min(k, kMaxCount)) fail();
        const bool tail = HasRecordIDTail(lead);
        const int max_trail = !params_.unique && !tail ? 0 : (tail ? k - lead - 4 : k - lead);
        if (trail > std::min(max_trail, kMaxCount)) fail();
        const size_t stored = static_cast<size_t>(k - lead - trail) + 4;
        need(2 + stored);
        const uint8_t* from = src + pos + 2;
        if (lead > 0) std::memcpy(key, prev, lead);
        if (tail) {
          const int middle = k - lead - trail - 4;
          std::memcpy(key + lead, from, middle);
          std::memset(key + lead + middle, 0, trail);
          std::memcpy(key + k - 4, from + middle, 8);
        } else {
          std::memcpy(key + lead, from, k - lead - trail);
          std::memset(key + k - trail, 0, trail);
          std::memcpy(key + k, from + k - lead - trail, 4);
        }
        pos += 2 + stored;
        break;
      }
    }
    std::memset(key + k + 4, 0, 4);  // a leaf keeps no subtree count
    key[k + 8] = static_cast<uint8_t>(lead);
    key[k + 9] = static_cast<uint8_t>(trail);
  }
  header_ = header;
  packed_size_ = static_cast<int>(pos);
  header_.PackedSize = static_cast<uint16_t>(pos);
  if (starts != nullptr) {
    starts[count] = static_cast<uint16_t>(pos);
    KeepPacking(src, pos, packing);
  }
}

void TIndexPage::KeepPacking(const uint8_t* src, size_t bytes, uint64_t packing) {
  const size_t area = page_size_ - kIndexPageHeaderSize;
  if (packed_.size() < area) packed_.resize(area);
  std::memcpy(packed_.data(), src, bytes);
  packed_count_ = kept_ = tail_ = GetEntryCount();
  packing_ = packing;
}

void TIndexPage::SaveImage(std::span<uint8_t> image, std::string_view table_name) {
  SaveImageOver(image, table_name, image.size());
}

size_t TIndexPage::SaveImageOver(std::span<uint8_t> image, std::string_view table_name,
                                 size_t zero_from, uint64_t& packing) {
  if (image.size() < page_size_ || page_size_ <= static_cast<uint32_t>(kIndexPageHeaderSize)) {
    RaiseCorruptPage(table_name);
  }
  const size_t area = page_size_ - kIndexPageHeaderSize;
  uint8_t* dst = image.data() + kIndexPageHeaderSize;
  size_t pos = 0;
  const int count = GetEntryCount();
  const int k = params_.key_size;
  const size_t e = static_cast<size_t>(EntrySize());
  // Past the header, from the image's start: what is written below.
  size_t body_from = SIZE_MAX;
  size_t body_to = 0;
  const auto wrote = [&](size_t from, size_t to) {
    if (from >= to) return;
    body_from = std::min(body_from, from);
    body_to = std::max(body_to, to);
  };

  if (IsRaw()) {
    ForgetPacking();
    pos = std::min(area, data_.size());
    if (pos > 0) std::memcpy(dst, data_.data(), pos);
    wrote(kIndexPageHeaderSize, kIndexPageHeaderSize + pos);
  } else if (count == 0) {
    // Nothing after the header: the next packing starts afresh.
    packed_count_ = kept_ = tail_ = 0;
  } else {
    if (packed_.size() < area) {
      packed_.resize(area);
      ForgetPacking();
    }
    // The image holds the last packing: of packed_, only the bytes from
    // `changed` to `changed_end` differ from what it holds.
    const bool over_last = packing_ != 0 && packing == packing_;
    size_t changed = 0;
    size_t changed_end = 0;
    // Entries from+1..last are packed; the `tail` after them are the last
    // packing's last ones, moved.
    const int from = std::min({kept_, count, packed_count_});
    const int tail = std::max(0, std::min({tail_, count - from, packed_count_ - from}));
    const int last = count - tail;
    const int old_last = packed_count_ - tail;
    uint8_t* out = packed_.data();
    if (!IsCompressedLeaf()) {
      const size_t stored = static_cast<size_t>(k) + (IsLeaf() || params_.text_index ? 4 : 8);
      if (static_cast<size_t>(count) * stored > area) RaiseCorruptPage(table_name);
      if (tail > 0 && last != old_last) {
        std::memmove(out + last * stored, out + old_last * stored, tail * stored);
      }
      for (int a = from; a < last; ++a) {
        CopyEntryBytes(out + a * stored, data_.data() + a * e, stored);
      }
      pos = static_cast<size_t>(count) * stored;
      changed = static_cast<size_t>(from) * stored;
      changed_end = last == old_last ? static_cast<size_t>(last) * stored : pos;
    } else {
      // The counts are derived again from the keys, so an entry is never
      // packed against a predecessor it no longer follows; those of the
      // kept entries were derived so at the last packing and not changed.
      if (offsets_.size() < static_cast<size_t>(std::max(count, packed_count_)) + 1) {
        offsets_.resize(std::max(count, packed_count_) + 1);
      }
      if (from == 0) offsets_[0] = 0;
      pos = offsets_[from];
      changed = pos;
      const size_t tail_at = pos + DeriveCounts(from + 1, last);
      const size_t old_tail_at = tail > 0 ? offsets_[old_last] : tail_at;
      const size_t tail_bytes = tail > 0 ? offsets_[packed_count_] - old_tail_at : 0;
      packed_size_ = static_cast<int>(tail_at + tail_bytes);
      if (static_cast<size_t>(packed_size_) > area) RaiseCorruptPage(table_name);
      if (tail_at != old_tail_at) std::memmove(out + tail_at, out + old_tail_at, tail_bytes);
      if (tail > 0 && last != old_last) {
        std::memmove(offsets_.data() + last, offsets_.data() + old_last,
                     (tail + 1) * sizeof(uint16_t));
      }
      if (tail_at != old_tail_at) {
        const auto shift = static_cast<uint16_t>(tail_at - old_tail_at);
        for (int a = last; a <= count; ++a)
          offsets_[a] = static_cast<uint16_t>(offsets_[a] + shift);
      }
      for (int a = from + 1; a <= last; ++a) {
        offsets_[a - 1] = static_cast<uint16_t>(pos);
        const uint8_t* key = Entry(a);
        const int lead = key[k + 8];
        const int trail = key[k + 9];
        switch (params_.compression) {
          case kCompressDuplicates:
            out[pos] = static_cast<uint8_t>(lead);
            CopyEntryBytes(out + pos + 1, key + lead, k - lead + 4);
            pos += k - lead + 5;
            break;
          case kCompressTrailing:
            out[pos] = static_cast<uint8_t>(trail);
            if (HasRecordIDTail(0)) {
              const int head = k - trail - 4;
              CopyEntryBytes(out + pos + 1, key, head);
              CopyEntryBytes(out + pos + 1 + head, key + k - 4, 8);
            } else {
              CopyEntryBytes(out + pos + 1, key, k - trail);
              CopyEntryBytes(out + pos + 1 + k - trail, key + k, 4);
            }
            pos += k - trail + 5;
            break;
          default:
            out[pos] = static_cast<uint8_t>(lead);
            out[pos + 1] = static_cast<uint8_t>(trail);
            if (HasRecordIDTail(lead)) {
              const int middle = k - lead - trail - 4;
              CopyEntryBytes(out + pos + 2, key + lead, middle);
              CopyEntryBytes(out + pos + 2 + middle, key + k - 4, 8);
            } else {
              CopyEntryBytes(out + pos + 2, key + lead, k - lead - trail);
              CopyEntryBytes(out + pos + 2 + k - lead - trail, key + k, 4);
            }
            pos += k - lead - trail + 6;
            break;
        }
      }
      offsets_[last] = static_cast<uint16_t>(pos);
      changed_end = tail_at == old_tail_at ? tail_at : static_cast<size_t>(packed_size_);
      pos = static_cast<size_t>(packed_size_);
    }
    kept_ = tail_ = packed_count_ = count;
    if (!over_last) {
      std::memcpy(dst, out, pos);
      wrote(kIndexPageHeaderSize, kIndexPageHeaderSize + pos);
    } else if (changed_end > changed) {
      std::memcpy(dst + changed, out + changed, changed_end - changed);
      wrote(kIndexPageHeaderSize + changed, kIndexPageHeaderSize + changed_end);
    }
  }
  if (!IsCompressedLeaf() || count == 0) packed_size_ = 0;
  header_.PackedSize = static_cast<uint16_t>(IsCompressedLeaf() ? packed_size_ : 0);
  std::memcpy(image.data(), &header_, kIndexPageHeaderSize);
  // Past the entries the page is zero; bytes from `zero_from` on are so
  // already.
  const size_t end = kIndexPageHeaderSize + pos;
  const size_t clear_to = std::min<size_t>(zero_from, page_size_);
  if (clear_to > end) std::memset(image.data() + end, 0, clear_to - end);
  wrote(end, clear_to);
  last_body_ = {std::min(body_from, body_to), body_to};  // empty: {0, 0}
  *changed_ = false;
  // A raw page's data is not kept in packed_.
  packing_ = IsRaw() ? 0 : g_packings.fetch_add(1, std::memory_order_relaxed) + 1;
  packing = packing_;
  return end;
}

// --- Header ---------------------------------------------------------------------------

void TIndexPage::SetPageType(uint8_t type) {
  if (header_.PageType == type) return;
  ForgetTotal();
  ForgetPacking();
  const bool was_raw = IsRaw();
  header_.PageType = type;
  // Entries and raw data share the storage: keep it the size of what the
  // page now holds.
  if (was_raw != IsRaw()) {
    data_.assign(IsRaw() ? page_size_ - kIndexPageHeaderSize
                         : static_cast<size_t>(GetEntryCount()) * EntrySize(),
                 0);
  }
  MarkChanged();
}

void TIndexPage::SetEntryCount(int count) {
  count = std::clamp(count, 0, 0xFFFF);
  ForgetTotal();
  if (!IsRaw()) data_.resize(static_cast<size_t>(count) * EntrySize(), 0);
  if (GetEntryCount() == count) return;
  TouchFrom(std::min(GetEntryCount(), count) + 1);
  header_.EntryCount = static_cast<uint16_t>(count);
  MarkChanged();
}

void TIndexPage::SetPrevPage(uint32_t page) {
  if (header_.PrevPage == page) return;
  header_.PrevPage = page;
  MarkChanged();
}

void TIndexPage::SetNextPage(uint32_t page) {
  if (header_.NextPage == page) return;
  header_.NextPage = page;
  MarkChanged();
}

// --- Entries -----------------------------------------------------------------------------

void TIndexPage::SetEntryKey(const uint8_t* key, int a) {
  if (!ValidEntry(a) || params_.key_size == 0) return;
  uint8_t* dst = Entry(a);
  if (std::memcmp(dst, key, params_.key_size) == 0) return;
  std::memcpy(dst, key, params_.key_size);
  Touch(a);
  MarkChanged();
}

int32_t TIndexPage::GetEntryPointer(int a) const {
  if (!ValidEntry(a)) return 0;
  return ReadLE<int32_t>(Entry(a) + params_.key_size);
}

void TIndexPage::SetEntryPointer(int a, int32_t value) {
  if (!ValidEntry(a) || GetEntryPointer(a) == value) return;
  WriteLE<int32_t>(Entry(a) + params_.key_size, value);
  Touch(a);
  MarkChanged();
}

void TIndexPage::InsertEntry(const uint8_t* key, int& position) {
  const int count = GetEntryCount();
  if (count >= 0xFFFF || IsRaw()) return;
  const int pos = std::clamp(position, 0, count);
  const size_t e = static_cast<size_t>(EntrySize());
  data_.resize((count + 1) * e);
  uint8_t* slot = data_.data() + pos * e;
  std::memmove(slot + e, slot, (count - pos) * e);
  if (params_.key_size > 0) std::memcpy(slot, key, params_.key_size);
  std::memset(slot + params_.key_size, 0, 10);
  header_.EntryCount = static_cast<uint16_t>(count + 1);
  position = pos + 1;
  Touch(position);
  MarkChanged();
}

void TIndexPage::AppendEntriesFrom(const TIndexPage& src, int first, int last) {
  first = std::max(first, 1);
  last = std::min(last, src.EntriesHeld());
  const int count = GetEntryCount();
  const int added = last - first + 1;
  if (added <= 0 || IsRaw() || src.EntrySize() != EntrySize() || count + added > 0xFFFF) return;
  const size_t e = static_cast<size_t>(EntrySize());
  data_.resize(static_cast<size_t>(count + added) * e);
  std::memcpy(data_.data() + count * e, src.Entry(first), static_cast<size_t>(added) * e);
  header_.EntryCount = static_cast<uint16_t>(count + added);
  ForgetTotal();
  TouchFrom(count + 1);
  MarkChanged();
}

bool TIndexPage::AppendEntry(const uint8_t* key, int32_t pointer, int32_t subtree_count,
                             bool only_if_fits) {
  const int count = GetEntryCount();
  if (count >= 0xFFFF || IsRaw()) return false;
  const int k = params_.key_size;
  int lead = 0;
  int trail = 0;
  if (IsCompressedLeaf()) {
    lead = LeadOf(count > 0 ? Entry(count) : nullptr, key);
    trail = TrailOf(key, lead);
    const int size = packed_size_ + PackedSizeOf(lead, trail);
    if (only_if_fits && size > static_cast<int>(page_size_) - kIndexPageHeaderSize) return false;
    packed_size_ = size;
  } else if (only_if_fits && count + 1 > GetCapacity()) {
    return false;
  }
  const size_t e = static_cast<size_t>(EntrySize());
  data_.resize((count + 1) * e);
  uint8_t* slot = data_.data() + count * e;
  if (k > 0) std::memcpy(slot, key, k);
  WriteLE<int32_t>(slot + k, pointer);
  const bool counted = IsInterior() && !params_.text_index;
  WriteLE<int32_t>(slot + k + 4, counted ? subtree_count : 0);
  if (counted && total_ >= 0) total_ += subtree_count;
  slot[k + 8] = static_cast<uint8_t>(lead);
  slot[k + 9] = static_cast<uint8_t>(trail);
  header_.EntryCount = static_cast<uint16_t>(count + 1);
  Touch(count + 1);
  MarkChanged();
  return true;
}

void TIndexPage::DeleteEntry(int& a) {
  const int count = GetEntryCount();
  if (!ValidEntry(a)) return;
  const size_t e = static_cast<size_t>(EntrySize());
  uint8_t* slot = Entry(a);
  ForgetTotal();
  std::memmove(slot, slot + e, (count - a) * e);
  data_.resize((count - 1) * e);
  header_.EntryCount = static_cast<uint16_t>(count - 1);
  Touch(a);
  if (a > count - 1) a = count - 1;
  MarkChanged();
}

// --- Record counts -------------------------------------------------------------------------

int32_t TIndexPage::GetSubtreeCount(int a) const {
  if (GetEntryCount() == 0) return 0;
  if (IsLeaf()) return 1;
  if (!ValidEntry(a)) return 0;
  return ReadLE<int32_t>(Entry(a) + params_.key_size + 4);
}

void TIndexPage::SetSubtreeCount(int a, int32_t count) {
  if (params_.text_index || IsLeaf() || !ValidEntry(a)) return;
  uint8_t* p = Entry(a) + params_.key_size + 4;
  const int32_t old = ReadLE<int32_t>(p);
  if (old == count) return;
  WriteLE<int32_t>(p, count);
  if (total_ >= 0) total_ += static_cast<int64_t>(count) - old;
  Touch(a);
  MarkChanged();
}

int64_t TIndexPage::SumCounts(int first, int last) const {
  if (first > last) return 0;
  // A plain strided walk: every descent runs one.
  const size_t stride = static_cast<size_t>(EntrySize());
  const uint8_t* count = Entry(first) + params_.key_size + 4;
  int64_t total = 0;
  for (int i = first; i <= last; ++i, count += stride) total += ReadLE<int32_t>(count);
  return total;
}

int64_t TIndexPage::GetRecordTotal() const {
  if (IsLeaf()) return GetEntryCount();
  if (total_ < 0) total_ = SumCounts(1, EntriesHeld());
  return total_;
}

int64_t TIndexPage::GetRecordsBefore(int a) const {
  const int held = EntriesHeld();
  const int last = std::clamp(a - 1, 0, held);
  if (IsLeaf()) return last;
  if (last <= held / 2) return SumCounts(1, last);
  return GetRecordTotal() - SumCounts(last + 1, held);
}

// --- Compression ------------------------------------------------------------------------------

int TIndexPage::GetLeadCount(int a) const {
  return ValidEntry(a) ? Entry(a)[params_.key_size + 8] : 0;
}

void TIndexPage::SetLeadCount(int a, int count) {
  if (!ValidEntry(a)) return;
  Entry(a)[params_.key_size + 8] = static_cast<uint8_t>(std::clamp(count, 0, kMaxCount));
  Touch(a);
}

int TIndexPage::GetTrailCount(int a) const {
  return ValidEntry(a) ? Entry(a)[params_.key_size + 9] : 0;
}

void TIndexPage::SetTrailCount(int a, int count) {
  if (!ValidEntry(a)) return;
  Entry(a)[params_.key_size + 9] = static_cast<uint8_t>(std::clamp(count, 0, kMaxCount));
  Touch(a);
}

int TIndexPage::LeadOf(const uint8_t* previous, const uint8_t* key) const {
  if (previous == nullptr ||
      (params_.compression != kCompressDuplicates && params_.compression != kCompressFull)) {
    return 0;
  }
  return CountCommonPrefixBytes(previous, key, params_.key_size);
}

int TIndexPage::ComputeLead(int a, int previous) const {
  return LeadOf(previous >= 1 ? Entry(previous) : nullptr, Entry(a));
}

int TIndexPage::ComputeTrail(int a, int lead) const {
  return TrailOf(Entry(a), lead);
}

int TIndexPage::TrailOf(const uint8_t* key, int lead) const {
  const int k = params_.key_size;
  switch (params_.compression) {
    case kCompressTrailing:
      lead = 0;
      break;
    case kCompressFull:
      break;
    default:
      return 0;
  }
  if (HasRecordIDTail(lead)) return CountTrailingZeroBytes(key + k - 5, k - lead - 4);
  if (!params_.unique) return 0;
  return CountTrailingZeroBytes(key + k - 1, k - lead);
}

int TIndexPage::PackedEntrySize(int a) const {
  const int k = params_.key_size;
  const uint8_t* key = Entry(a);
  return PackedSizeOf(key[k + 8], key[k + 9]);
}

int TIndexPage::PackedSizeOf(int lead, int trail) const {
  const int k = params_.key_size;
  switch (params_.compression) {
    case kCompressDuplicates:
      return k - lead + 5;
    case kCompressTrailing:
      return k - trail + 5;
    case kCompressFull:
      return k - lead - trail + 6;
    default:
      return k + 4;
  }
}

void TIndexPage::UpdatePackedSize(int a, bool inserting) {
  if (!IsCompressedLeaf() || !ValidEntry(a)) return;
  Touch(a);
  const int k = params_.key_size;
  const int count = GetEntryCount();
  if (inserting) {
    uint8_t* key = Entry(a);
    const int lead = ComputeLead(a, a - 1);
    key[k + 8] = static_cast<uint8_t>(lead);
    key[k + 9] = static_cast<uint8_t>(ComputeTrail(a, lead));
    packed_size_ += PackedEntrySize(a);
    if (a < count) {
      uint8_t* next = Entry(a + 1);
      packed_size_ -= PackedEntrySize(a + 1);
      const int next_lead = ComputeLead(a + 1, a);
      next[k + 8] = static_cast<uint8_t>(next_lead);
      if (params_.compression == kCompressFull) {
        next[k + 9] = static_cast<uint8_t>(ComputeTrail(a + 1, next_lead));
      }
      packed_size_ += PackedEntrySize(a + 1);
    }
  } else {
    packed_size_ -= PackedEntrySize(a);
    if (a < count) {
      uint8_t* next = Entry(a + 1);
      packed_size_ -= PackedEntrySize(a + 1);
      const int next_lead = ComputeLead(a + 1, a - 1);
      next[k + 8] = static_cast<uint8_t>(next_lead);
      // A shorter lead can move a non-unique key's trailing zeros to the
      // other side of its record ID, so T is derived again as on insertion.
      if (params_.compression == kCompressFull) {
        next[k + 9] = static_cast<uint8_t>(ComputeTrail(a + 1, next_lead));
      }
      packed_size_ += PackedEntrySize(a + 1);
    }
  }
}

void TIndexPage::RecalcPackedSize() {
  ForgetPacking();
  packed_size_ = 0;
  if (!IsCompressedLeaf()) return;
  packed_size_ = DeriveCounts(1, EntriesHeld());
}

int TIndexPage::DeriveCounts(int first, int last) {
  const int k = params_.key_size;
  int size = 0;
  for (int a = std::max(first, 1); a <= last; ++a) {
    uint8_t* key = Entry(a);
    const int lead = ComputeLead(a, a - 1);
    key[k + 8] = static_cast<uint8_t>(lead);
    key[k + 9] = static_cast<uint8_t>(ComputeTrail(a, lead));
    size += PackedEntrySize(a);
  }
  return size;
}

// --- Space ----------------------------------------------------------------------------------------

bool TIndexPage::IsOverfull() const {
  if (IsRaw()) return false;
  if (IsCompressedLeaf()) {
    return packed_size_ > static_cast<int>(page_size_) - kIndexPageHeaderSize;
  }
  return GetEntryCount() > GetCapacity();
}

bool TIndexPage::OverfullAfterInsert(const uint8_t* key, int position) const {
  if (IsRaw()) return false;
  if (!IsCompressedLeaf()) return GetEntryCount() + 1 > GetCapacity();
  // The sizes UpdatePackedSize would add: the new entry's, and the change to
  // the entry after it, whose lead (and under full compression trail) is
  // then taken against the new key.
  const int count = GetEntryCount();
  const int after = std::clamp(position, 0, count);
  const int lead = LeadOf(after > 0 ? Entry(after) : nullptr, key);
  int size = packed_size_ + PackedSizeOf(lead, TrailOf(key, lead));
  if (after < count) {
    const uint8_t* next = Entry(after + 1);
    const int next_lead = LeadOf(key, next);
    const int next_trail = params_.compression == kCompressFull ? TrailOf(next, next_lead)
                                                                : next[params_.key_size + 9];
    size += PackedSizeOf(next_lead, next_trail) - PackedEntrySize(after + 1);
  }
  return size > static_cast<int>(page_size_) - kIndexPageHeaderSize;
}

void TIndexPage::ResizeToPageSize() {
  ForgetPacking();
  data_.resize(page_size_ - kIndexPageHeaderSize, 0);
}

// --- TPage ----------------------------------------------------------------------------------

namespace {

// Runs a page transfer and names the table in a failure: the name is looked
// up only then, so the hot path builds no strings.
template <typename Transfer>
void NamingTable(const TBufferedFile& file, Transfer transfer) {
  try {
    transfer();
  } catch (const EMOVARIEngineError& e) {
    RaiseTableError(static_cast<uint16_t>(e.ErrorCode), file.GetFileName());
  }
}

}  // namespace

TPage::TPage(TBufferedFile& owner, TIndexParamsLookup params, TTableCipher* cipher)
    : TBuffer(owner), page_(owner.GetUnitSize()), params_(std::move(params)), cipher_(cipher) {
  page_.BindChangedFlag(&dirty_);
}

void TPage::Assign(const TBuffer& other) {
  const auto* page = dynamic_cast<const TPage*>(&other);
  if (page == nullptr) {
    TBuffer::Assign(other);
    return;
  }
  number_ = page->number_;
  page_.Assign(page->page_);
}

void TPage::Clear(uint8_t kind) {
  // The index file gives its pages no data room; another owner's room is
  // cleared as every buffer's is.
  if (Size() > 0) std::memset(Data(), 0, Size());
  if (kind == kRawPageKind || kind == kRawPageKindAlt || !params_) {
    page_.ClearRaw();
  } else {
    page_.Clear(params_(kind));
  }
  dirty_ = false;
}

void TPage::LoadImage(const uint8_t* image) {
  const size_t size = page_.PageSize();
  NamingTable(*owner_, [&] {
    if (cipher_ == nullptr) {
      page_.LoadImage(std::span<const uint8_t>(image, size), {});
      return;
    }
    scratch_.assign(image, image + size);
    cipher_->Decrypt(scratch_.data(), size);
    page_.LoadImage(scratch_, {});
  });
}

void TPage::LoadPackedImage(const uint8_t* image, uint64_t packing) {
  if (cipher_ != nullptr || packing == 0) {
    LoadImage(image);
    return;
  }
  const size_t size = page_.PageSize();
  NamingTable(*owner_,
              [&] { page_.LoadImage(std::span<const uint8_t>(image, size), {}, packing); });
}

void TPage::SaveImage(uint8_t* image) {
  const size_t size = page_.PageSize();
  NamingTable(*owner_, [&] { page_.SaveImage(std::span<uint8_t>(image, size), {}); });
  if (cipher_ != nullptr) cipher_->Encrypt(image, size);
}

uint32_t TPage::SaveImageOver(uint8_t* image, uint32_t zero_from, uint64_t& packing) {
  const size_t size = page_.PageSize();
  size_t end = size;
  // A ciphered image is no packing to build on: every byte changes.
  if (cipher_ != nullptr) packing = 0;
  NamingTable(*owner_, [&] {
    end = page_.SaveImageOver(std::span<uint8_t>(image, size), {}, zero_from, packing);
  });
  // A ciphered page has no zero tail.
  if (cipher_ != nullptr) {
    cipher_->Encrypt(image, size);
    end = size;
    packing = 0;
    last_change_ = TImageChange{};
  } else {
    const auto [from, to] = page_.LastWrittenBody();
    last_change_ = TImageChange{static_cast<uint32_t>(kIndexPageHeaderSize),
                                static_cast<uint32_t>(from), static_cast<uint32_t>(to)};
  }
  return static_cast<uint32_t>(end);
}

// --- Free page chain ----------------------------------------------------------------------------

void FreeIndexPage(TIndexFileImage& file, TIndexPage& page, uint32_t page_number) {
  page.SetEntryCount(0);
  page.SetNextPage(file.Header().FreePageHead);
  file.SetFreePageHead(page_number);
}

uint32_t IndexPageToAllocate(const TIndexFileImage& file) {
  return file.GetFreePageHead();
}

void TakeAllocatedIndexPage(TIndexFileImage& file, TIndexPage& page, uint32_t page_number,
                            const TIndexPageParams& params, std::string_view table_name) {
  const uint32_t head = file.Header().FreePageHead;
  if (head != 0 && page_number == head) {
    // A free page has no entries; one with entries is in use by an index.
    const uint32_t next = page.GetNextPage();
    if (page.GetEntryCount() != 0 || !file.IsValidPagePointer(next) || next == page_number) {
      RaiseCorruptPage(table_name);
    }
    file.SetFreePageHead(next);
  }
  page.Clear(params);
  page.SetChanged(true);
}

}  // namespace kt7
