// String lists: TStrings, the abstract list of texts each with an associated
// object pointer, and TStringList, the stored list that can keep itself
// sorted. Lines of Text are joined with CR LF, and read back split at CR,
// CR LF or LF. Name=Value entries serve ini-like settings; Names and Values
// compare names without regard to case.
//
// The associated objects are never owned by the list (a caller may store a
// small integer cast to a pointer, as list boxes do with record IDs).
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/core/component.h"
#include "platform/core/exceptions.h"

namespace kt7 {

class TStream;

// Index out of range, duplicates refused, sorted-list misuse.
class EStringListError : public Exception {
 public:
  using Exception::Exception;
};

class TStrings : public TPersistent {
 public:
  std::string ClassName() const override { return "TStrings"; }

  virtual int Count() const = 0;
  virtual std::string Get(int index) const = 0;
  virtual void Put(int index, const std::string& s);
  virtual void* GetObject(int index) const;
  virtual void PutObject(int index, void* object);
  virtual void Insert(int index, const std::string& s) = 0;
  virtual void Delete(int index) = 0;
  virtual void Clear() = 0;
  // Index of the first entry equal to s (case-insensitive here; TStringList
  // follows its CaseSensitive setting), or -1.
  virtual int IndexOf(std::string_view s) const;
  virtual int Add(const std::string& s);

  std::string Strings(int index) const { return Get(index); }
  std::string operator[](int index) const { return Get(index); }
  void* Objects(int index) const { return GetObject(index); }

  int AddObject(const std::string& s, void* object);
  void InsertObject(int index, const std::string& s, void* object);
  void Append(const std::string& s) { Add(s); }
  void AddStrings(const TStrings& other);
  virtual void Exchange(int index1, int index2);
  virtual void Move(int cur_index, int new_index);
  int IndexOfObject(void* object) const;
  bool Equals(const TStrings& other) const;

  // Name=Value entries.
  int IndexOfName(std::string_view name) const;
  std::string Names(int index) const;
  std::string Values(std::string_view name) const;
  // An empty value removes the entry.
  void SetValue(std::string_view name, const std::string& value);
  std::string ValueFromIndex(int index) const;

  std::string Text() const;
  void SetText(std::string_view text);
  // Entries joined by Delimiter; an entry holding a blank, a control
  // character, the delimiter or the quote is quoted with inner quotes doubled.
  std::string DelimitedText() const;
  void SetDelimitedText(std::string_view text);
  std::string CommaText() const;
  void SetCommaText(std::string_view text);

  char Delimiter = ',';
  char QuoteChar = '"';
  char NameValueSeparator = '=';

  // Change notifications are held back between BeginUpdate and EndUpdate.
  void BeginUpdate();
  void EndUpdate();
  int UpdateCount() const { return update_count_; }

  // The stream's remaining bytes become the text; SaveToStream writes Text.
  void LoadFromStream(TStream& stream);
  void SaveToStream(TStream& stream) const;
  void LoadFromFile(const std::string& file_name);
  void SaveToFile(const std::string& file_name) const;

  void Assign(const TPersistent& source) override;

 protected:
  // <0, 0, >0; the base compares without regard to case.
  virtual int CompareStrings(std::string_view a, std::string_view b) const;
  virtual void SetUpdateState(bool updating);
  [[noreturn]] void Error(const std::string& message, int index) const;

 private:
  int update_count_ = 0;
};

enum class TDuplicates { dupIgnore, dupAccept, dupError };

class TStringList : public TStrings {
 public:
  using TStringListSortCompare = std::function<int(TStringList& list, int index1, int index2)>;

  TStringList() = default;
  std::string ClassName() const override { return "TStringList"; }

  int Count() const override { return static_cast<int>(items_.size()); }
  std::string Get(int index) const override;
  void Put(int index, const std::string& s) override;
  void* GetObject(int index) const override;
  void PutObject(int index, void* object) override;
  void Insert(int index, const std::string& s) override;
  void Delete(int index) override;
  void Clear() override;
  int IndexOf(std::string_view s) const override;
  int Add(const std::string& s) override;
  void Exchange(int index1, int index2) override;

  // Binary search in a sorted list: true when found; index is the position
  // of the match or where s would be inserted. Meaningful only when Sorted.
  bool Find(std::string_view s, int& index) const;
  virtual void Sort();
  void CustomSort(const TStringListSortCompare& compare);

  bool Sorted() const { return sorted_; }
  void SetSorted(bool value);
  TDuplicates Duplicates = TDuplicates::dupIgnore;
  bool CaseSensitive() const { return case_sensitive_; }
  void SetCaseSensitive(bool value);

  TNotifyEvent OnChange;
  TNotifyEvent OnChanging;

 protected:
  int CompareStrings(std::string_view a, std::string_view b) const override;
  void SetUpdateState(bool updating) override;
  virtual void Changed();
  virtual void Changing();

 private:
  struct Item {
    std::string s;
    void* object = nullptr;
  };
  void InsertItem(int index, const std::string& s, void* object);
  void CheckIndex(int index) const;

  std::vector<Item> items_;
  bool sorted_ = false;
  bool case_sensitive_ = false;
};

}  // namespace kt7
