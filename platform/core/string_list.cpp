// String lists. They rely on the CP1252 comparisons of format.h and on the
// streams for loading and saving. Objects attached to entries are never
// dereferenced here.
#include "platform/core/string_list.h"

#include <algorithm>

#include "platform/core/format.h"
#include "platform/core/streams.h"

namespace kt7 {

// ---- TStrings ----

void TStrings::Error(const std::string& message, int index) const {
  // The first "%d" in the message is replaced by the index. Messages without it go out unchanged,
  // so their callers can pass 0 as a dummy.
  std::string m = message;
  size_t p = m.find("%d");
  if (p != std::string::npos) m.replace(p, 2, std::to_string(index));
  throw EStringListError(m);
}

// Fallback for lists without their own Put: the entry is deleted and inserted again. The object is
// read first because Delete takes it away with the entry.
void TStrings::Put(int index, const std::string& s) {
  void* object = GetObject(index);
  Delete(index);
  InsertObject(index, s, object);
}

void* TStrings::GetObject(int /*index*/) const {
  return nullptr;
}

void TStrings::PutObject(int /*index*/, void* /*object*/) {}

int TStrings::IndexOf(std::string_view s) const {
  for (int i = 0, n = Count(); i < n; ++i)
    if (CompareStrings(Get(i), s) == 0) return i;
  return -1;
}

// Appends through Insert. The index returned is where the entry really went, which in an override
// for sorted lists need not be the end.
int TStrings::Add(const std::string& s) {
  int index = Count();
  Insert(index, s);
  return index;
}

int TStrings::AddObject(const std::string& s, void* object) {
  // The index comes from Add, not from Count. In a sorted TStringList with dupIgnore, Add can
  // return an entry that was already there, and that entry's object is then replaced by this one.
  int index = Add(s);
  PutObject(index, object);
  return index;
}

void TStrings::InsertObject(int index, const std::string& s, void* object) {
  Insert(index, s);
  PutObject(index, object);
}

void TStrings::AddStrings(const TStrings& other) {
  BeginUpdate();
  try {
    // The other list's count is read once before the loop, so an unsorted list added to itself is
    // doubled instead of growing without end.
    for (int i = 0, n = other.Count(); i < n; ++i) AddObject(other.Get(i), other.GetObject(i));
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Exchange(int index1, int index2) {
  BeginUpdate();
  try {
    // Text and object of the first entry are kept aside, because the two calls that follow
    // overwrite them before the second entry is written.
    std::string s = Get(index1);
    void* o = GetObject(index1);
    Put(index1, Get(index2));
    PutObject(index1, GetObject(index2));
    Put(index2, s);
    PutObject(index2, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

void TStrings::Move(int cur_index, int new_index) {
  if (cur_index == new_index) return;
  BeginUpdate();
  try {
    std::string s = Get(cur_index);
    void* o = GetObject(cur_index);
    // The new index counts positions after the removal: with A B C D, moving 0 to 2 leaves B C D
    // and then gives B C A D, so the entry ends up at new_index.
    Delete(cur_index);
    InsertObject(new_index, s, o);
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

int TStrings::IndexOfObject(void* object) const {
  for (int i = 0, n = Count(); i < n; ++i)
    if (GetObject(i) == object) return i;
  return -1;
}

// Texts are compared exactly, whatever CompareStrings says about case, and the objects play no
// part.
bool TStrings::Equals(const TStrings& other) const {
  if (Count() != other.Count()) return false;
  for (int i = 0, n = Count(); i < n; ++i)
    if (Get(i) != other.Get(i)) return false;
  return true;
}

int TStrings::IndexOfName(std::string_view name) const {
  for (int i = 0, n = Count(); i < n; ++i) {
    std::string s = Get(i);
    // The name ends at the first separator, so "a=b=c" has the name "a". Entries without a
    // separator are passed over. Names go through CompareStrings, so a case-sensitive TStringList
    // tells "A" from "a".
    size_t p = s.find(NameValueSeparator);
    if (p != std::string::npos && CompareStrings(std::string_view(s).substr(0, p), name) == 0)
      return i;
  }
  return -1;
}

std::string TStrings::Names(int index) const {
  std::string s = Get(index);
  size_t p = s.find(NameValueSeparator);
  return p == std::string::npos ? std::string() : s.substr(0, p);
}

// A missing name and an entry with nothing after the separator both give an empty text;
// IndexOfName tells them apart.
std::string TStrings::Values(std::string_view name) const {
  int i = IndexOfName(name);
  return i < 0 ? std::string() : ValueFromIndex(i);
}

void TStrings::SetValue(std::string_view name, const std::string& value) {
  int i = IndexOfName(name);
  // A non-empty value replaces the first entry of that name or is added as a new one. An empty
  // value deletes that entry, and does nothing when the name is absent.
  if (!value.empty()) {
    std::string entry = std::string(name) + NameValueSeparator + value;
    if (i < 0)
      Add(entry);
    else
      Put(i, entry);
  } else if (i >= 0) {
    Delete(i);
  }
}

std::string TStrings::ValueFromIndex(int index) const {
  std::string s = Get(index);
  size_t p = s.find(NameValueSeparator);
  // Everything after the first separator belongs to the value, further separators included:
  // "a=b=c" gives "b=c".
  return p == std::string::npos ? std::string() : s.substr(p + 1);
}

std::string TStrings::Text() const {
  std::string out;
  for (int i = 0, n = Count(); i < n; ++i) {
    out += Get(i);
    // The last entry gets its line end too, so "a" and "b" give "a", CR LF, "b", CR LF. SetText
    // relies on this to bring back a list that ends in an empty entry.
    out += "\r\n";
  }
  return out;
}

void TStrings::SetText(std::string_view text) {
  BeginUpdate();
  try {
    Clear();
    size_t i = 0;
    while (i < text.size()) {
      size_t start = i;
      while (i < text.size() && text[i] != '\r' && text[i] != '\n') ++i;
      Add(std::string(text.substr(start, i - start)));
      // CR and then LF are each skipped at most once, so CR LF counts as one line end while two
      // LFs enclose an empty line. A line end at the very end of the text adds no further entry.
      if (i < text.size() && text[i] == '\r') ++i;
      if (i < text.size() && text[i] == '\n') ++i;
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::DelimitedText() const {
  int n = Count();
  // A single empty entry is written as two quotes, since an empty result would read back as a list
  // with no entries.
  if (n == 1 && Get(0).empty()) return std::string(2, QuoteChar);
  std::string out;
  for (int i = 0; i < n; ++i) {
    std::string s = Get(i);
    bool quote = false;
    for (char c : s)
      if (static_cast<unsigned char>(c) <= ' ' || c == QuoteChar || c == Delimiter) quote = true;
    if (quote) {
      std::string q(1, QuoteChar);
      for (char c : s) {
        q.push_back(c);
        // A quote inside the entry is doubled so that the reader does not take it for the closing
        // one: a"b becomes "a""b".
        if (c == QuoteChar) q.push_back(c);
      }
      q.push_back(QuoteChar);
      s = q;
    }
    if (i > 0) out.push_back(Delimiter);
    out += s;
  }
  return out;
}

void TStrings::SetDelimitedText(std::string_view text) {
  auto blank = [](char c) { return c != 0 && static_cast<unsigned char>(c) <= ' '; };
  BeginUpdate();
  try {
    Clear();
    size_t p = 0;
    const size_t n = text.size();
    while (p < n && blank(text[p])) ++p;
    while (p < n) {
      std::string s;
      if (text[p] == QuoteChar) {
        ++p;
        while (p < n) {
          if (text[p] == QuoteChar) {
            // Two quotes in a row stand for one quote in the text; a single one closes the entry.
            // If the closing quote is missing, the entry runs to the end of the text.
            if (p + 1 < n && text[p + 1] == QuoteChar) {
              s.push_back(QuoteChar);
              p += 2;
              continue;
            }
            ++p;
            break;
          }
          s.push_back(text[p++]);
        }
      } else {
        // An unquoted entry ends at a blank as well as at the delimiter, so "a b,c" gives three
        // entries: a, b and c.
        size_t start = p;
        while (p<n&& static_cast<unsigned char>(text[p])> ' ' && text[p] != Delimiter) ++p;
        s = std::string(text.substr(start, p - start));
      }
      Add(s);
      while (p < n && blank(text[p])) ++p;
      if (p < n && text[p] == Delimiter) {
        // A delimiter as the very last character stands before one more, empty entry. The outer
        // loop would end without adding it, so "a," gets its second entry here.
        if (p + 1 == n) Add("");
        do {
          ++p;
        } while (p < n && blank(text[p]));
      }
    }
  } catch (...) {
    EndUpdate();
    throw;
  }
  EndUpdate();
}

std::string TStrings::CommaText() const {
  // Works on a copy because this method is const and must not touch the list's own Delimiter and
  // QuoteChar.
  TStringList copy;
  copy.AddStrings(*this);
  copy.Delimiter = ',';
  copy.QuoteChar = '"';
  return copy.DelimitedText();
}

void TStrings::SetCommaText(std::string_view text) {
  // The list's own delimiter and quote are swapped out for the parse and put back on both the
  // normal and the exception path.
  char d = Delimiter, q = QuoteChar;
  Delimiter = ',';
  QuoteChar = '"';
  try {
    SetDelimitedText(text);
  } catch (...) {
    Delimiter = d;
    QuoteChar = q;
    throw;
  }
  Delimiter = d;
  QuoteChar = q;
}

void TStrings::BeginUpdate() {
  // The state is reported before the counter rises. TStringList::Changing tests for a count of
  // zero, so the outermost BeginUpdate still raises OnChanging and nested ones stay silent.
  if (update_count_ == 0) SetUpdateState(true);
  ++update_count_;
}

void TStrings::EndUpdate() {
  // The counter drops first, so that Changed sees zero and raises OnChange once for the whole
  // batch. An EndUpdate without a matching BeginUpdate is ignored.
  if (update_count_ > 0 && --update_count_ == 0) SetUpdateState(false);
}

void TStrings::SetUpdateState(bool /*updating*/) {}

void TStrings::LoadFromStream(TStream& stream) {
  // Reading starts at the current position, not at the beginning. A position at or past the end
  // leaves the data empty, and SetText then clears the list.
  int64_t size = stream.Size() - stream.Position();
  std::string data(size > 0 ? static_cast<size_t>(size) : 0, '\0');
  if (!data.empty()) stream.ReadBuffer(data.data(), static_cast<int64_t>(data.size()));
  SetText(data);
}

void TStrings::SaveToStream(TStream& stream) const {
  std::string text = Text();
  stream.WriteBuffer(text.data(), static_cast<int64_t>(text.size()));
}

void TStrings::LoadFromFile(const std::string& file_name) {
  TFileStream stream(file_name, fmOpenRead);
  LoadFromStream(stream);
}

void TStrings::SaveToFile(const std::string& file_name) const {
  TFileStream stream(file_name, fmCreate);
  SaveToStream(stream);
}

void TStrings::Assign(const TPersistent& source) {
  if (auto* other = dynamic_cast<const TStrings*>(&source)) {
    // Assigning a list to itself must stop here, because Clear would empty the source before it is
    // copied.
    if (other == this) return;
    BeginUpdate();
    try {
      Clear();
      // Entries and objects are copied through AddObject, so a sorted target applies its own order
      // and duplicate rule. Delimiter, QuoteChar and NameValueSeparator stay as they are.
      AddStrings(*other);
    } catch (...) {
      EndUpdate();
      throw;
    }
    EndUpdate();
    return;
  }
  TPersistent::Assign(source);
}

int TStrings::CompareStrings(std::string_view a, std::string_view b) const {
  return AnsiCompareText(a, b);
}

// ---- TStringList ----

void TStringList::CheckIndex(int index) const {
  if (index < 0 || index >= Count()) Error("List index out of bounds (%d)", index);
}

std::string TStringList::Get(int index) const {
  CheckIndex(index);
  return items_[index].s;
}

void TStringList::Put(int index, const std::string& s) {
  // A text written in place could break the order that Find's binary search depends on, so sorted
  // lists refuse it.
  if (sorted_) Error("Operation not allowed on sorted list", 0);
  CheckIndex(index);
  Changing();
  items_[index].s = s;
  Changed();
}

void* TStringList::GetObject(int index) const {
  CheckIndex(index);
  return items_[index].object;
}

void TStringList::PutObject(int index, void* object) {
  CheckIndex(index);
  Changing();
  items_[index].object = object;
  Changed();
}

void TStringList::Insert(int index, const std::string& s) {
  if (sorted_) Error("Operation not allowed on sorted list", 0);
  // An index equal to Count is allowed here, unlike in CheckIndex, and appends.
  if (index < 0 || index > Count()) Error("List index out of bounds (%d)", index);
  InsertItem(index, s, nullptr);
}

// Does the insertion without looking at the sorted flag or the range. Callers must pass an index
// from 0 to Count, and for a sorted list the one Find returned.
void TStringList::InsertItem(int index, const std::string& s, void* object) {
  Changing();
  items_.insert(items_.begin() + index, Item{s, object});
  Changed();
}

void TStringList::Delete(int index) {
  CheckIndex(index);
  Changing();
  items_.erase(items_.begin() + index);
  Changed();
}

void TStringList::Clear() {
  // Clearing an empty list raises no change events.
  if (items_.empty()) return;
  Changing();
  items_.clear();
  Changed();
}

int TStringList::IndexOf(std::string_view s) const {
  if (!sorted_) return TStrings::IndexOf(s);
  int index;
  return Find(s, index) ? index : -1;
}

int TStringList::Add(const std::string& s) {
  // Unsorted lists append. Sorted ones insert where Find says, and Duplicates matters only when an
  // equal entry exists. Error does not return, so the dupError case cannot run on into dupAccept.
  int index;
  if (!sorted_) {
    index = Count();
  } else if (Find(s, index)) {
    switch (Duplicates) {
      case TDuplicates::dupIgnore:
        return index;
      case TDuplicates::dupError:
        Error("String list does not allow duplicates", 0);
      case TDuplicates::dupAccept:
        break;
    }
  }
  InsertItem(index, s, nullptr);
  return index;
}

void TStringList::Exchange(int index1, int index2) {
  CheckIndex(index1);
  CheckIndex(index2);
  Changing();
  std::swap(items_[index1], items_[index2]);
  Changed();
}

// Binary search that needs the items ordered by the same CompareStrings. When nothing matches, lo
// ends at the first entry greater than s, which is the insertion point: looking for "c" in a, b, d
// gives 2.
bool TStringList::Find(std::string_view s, int& index) const {
  int lo = 0, hi = Count() - 1;
  bool found = false;
  while (lo <= hi) {
    int mid = (lo + hi) / 2;
    int c = CompareStrings(items_[mid].s, s);
    if (c < 0) {
      lo = mid + 1;
    } else {
      // hi moves below mid on a match too. With dupAccept the search goes on to the left and ends
      // at the first equal entry; otherwise lo = mid exceeds hi and ends the loop at this match.
      hi = mid - 1;
      if (c == 0) {
        found = true;
        // the first of equal entries, unless duplicates are accepted
        if (Duplicates != TDuplicates::dupAccept) lo = mid;
      }
    }
  }
  index = lo;
  return found;
}

void TStringList::Sort() {
  CustomSort([](TStringList& list, int a, int b) {
    return list.CompareStrings(list.items_[a].s, list.items_[b].s);
  });
}

void TStringList::CustomSort(const TStringListSortCompare& compare) {
  if (items_.size() < 2) return;
  Changing();
  // Sort a permutation so that the comparer can address items by index.
  std::vector<int> order(items_.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = static_cast<int>(i);
  // The items stay in place until the order is complete, as the comparer looks them up by their
  // old index. Entries that compare equal keep their relative order.
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return compare(*this, a, b) < 0; });
  std::vector<Item> sorted;
  sorted.reserve(items_.size());
  for (int i : order) sorted.push_back(std::move(items_[i]));
  items_ = std::move(sorted);
  Changed();
}

void TStringList::SetSorted(bool value) {
  if (sorted_ == value) return;
  // Sorting comes before the flag is set, so that Find meets ordered items. Switching the flag off
  // leaves the order as it is.
  if (value) Sort();
  sorted_ = value;
}

void TStringList::SetCaseSensitive(bool value) {
  if (case_sensitive_ == value) return;
  case_sensitive_ = value;
  // Changing the case rule changes what CompareStrings returns, so a sorted list must be put in
  // order again before the next Find.
  if (sorted_) Sort();
}

int TStringList::CompareStrings(std::string_view a, std::string_view b) const {
  return case_sensitive_ ? AnsiCompareStr(a, b) : AnsiCompareText(a, b);
}

void TStringList::SetUpdateState(bool updating) {
  if (updating)
    Changing();
  else
    Changed();
}

void TStringList::Changed() {
  if (UpdateCount() == 0 && OnChange) OnChange(this);
}

void TStringList::Changing() {
  if (UpdateCount() == 0 && OnChanging) OnChanging(this);
}

}  // namespace kt7
