/*
 * Exercises the memory, string and file streams, then component ownership. A stream has one
 * position shared by reads, writes and seeks, so each expectation depends on where the earlier
 * calls of its test left it. The file test writes a real file in a temporary directory, reopens it
 * read-only and loads it into memory. The component test builds an owner, two owned components and
 * an outsider that report into one vector, and compares the whole event order at the end.
 */
#include "platform/core/streams.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

#include "platform/core/component.h"

namespace kt7 {
namespace {

TEST(TMemoryStream, ReadWriteSeekAndGaps) {
  TMemoryStream s;
  s.WriteBuffer("hello", 5);
  EXPECT_EQ(s.Position(), 5);
  EXPECT_EQ(s.Seek(0, soEnd), 5);
  // Two back from 5 is 3, which leaves "lo" ahead, so the read of 8 bytes returns 2 and the next
  // one 0.
  EXPECT_EQ(s.Seek(-2, soCurrent), 3);
  char buf[8] = {};
  EXPECT_EQ(s.Read(buf, 8), 2);
  EXPECT_EQ(std::string(buf, 2), "lo");
  EXPECT_EQ(s.Read(buf, 8), 0);
  s.SetPosition(8);  // past the end: a write fills the gap with zeros
  s.WriteBuffer("!", 1);
  EXPECT_EQ(s.Size(), 9);
  // The explicit length of 9 is needed because a plain literal would end at its first zero byte: 5
  // letters, 3 zeros, 1 mark.
  EXPECT_EQ(s.Data(), std::string("hello\0\0\0!", 9));
  // Shrinking below the position, here 9, pulls it back to the new end.
  s.SetSize(2);
  EXPECT_EQ(s.Position(), 2);
  s.SetPosition(0);
  // ReadBuffer raises unless it gets the full count, and only 2 bytes remain; Read would just
  // return 2.
  EXPECT_THROW(s.ReadBuffer(buf, 3), EReadError);
}

TEST(TStringStream, CopyFromAnotherStream) {
  TStringStream src("abcdef");
  src.SetPosition(2);
  TStringStream dst;
  EXPECT_EQ(dst.CopyFrom(src, 3), 3);
  EXPECT_EQ(dst.DataString(), "cde");
  EXPECT_EQ(dst.CopyFrom(src, 0), 6);  // 0: the whole source from its start
  EXPECT_EQ(dst.DataString(), "cdeabcdef");
  dst.SetPosition(3);
  EXPECT_EQ(dst.ReadString(100), "abcdef");
}

TEST(TFileStream, CreateReopenAndFailures) {
  // mkdtemp replaces the X characters in place, so this must be a writable array and not a pointer
  // to a literal.
  char dir[] = "/tmp/kt7_streams_XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string name = std::string(dir) + "/f.bin";
  {
    TFileStream f(name, fmCreate);
    f.WriteBuffer("12345", 5);
    f.SetSize(3);
  }
  {
    TFileStream f(name, fmOpenRead | fmShareDenyNone);
    EXPECT_EQ(f.Size(), 3);
    char buf[4] = {};
    f.ReadBuffer(buf, 3);
    EXPECT_EQ(std::string(buf, 3), "123");
    EXPECT_EQ(f.Write("x", 1), 0);  // read-only
  }
  TMemoryStream m;
  m.LoadFromFile(name);
  EXPECT_EQ(m.Data(), "123");
  try {
    TFileStream f(std::string(dir) + "/missing", fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    // rfind with position 0 matches only a prefix, so the rest of the message, after the full
    // stop, is not compared.
    EXPECT_EQ(
        std::string(e.what()).rfind("Cannot open file \"" + std::string(dir) + "/missing\".", 0),
        0u);
  }
  EXPECT_THROW(TFileStream(std::string(dir) + "/no/such/dir", fmCreate), EFCreateError);
  unlink(name.c_str());
  rmdir(dir);
}

class Probe : public TComponent {
 public:
  using TComponent::TComponent;
  // Null keeps a probe silent. The vector belongs to the test and must outlive each probe that
  // points at it.
  std::vector<std::string>* log = nullptr;

 protected:
  void Notification(TComponent* c, TOperation op) override {
    if (log != nullptr && op == TOperation::opRemove) log->push_back(Name() + " lost " + c->Name());
    TComponent::Notification(c, op);
  }
  void Loaded() override {
    if (log != nullptr) log->push_back(Name() + " loaded");
  }
};

TEST(TComponent, OwnershipNamesAndFreeNotification) {
  std::vector<std::string> log;
  auto* form = new Probe(nullptr);
  form->SetName("frm");
  form->log = &log;
  auto* a = new Probe(form);
  a->SetName("tblA");
  auto* b = new Probe(form);
  b->SetName("dsB");
  b->log = &log;
  EXPECT_EQ(form->FindComponent("TBLA"), a);
  EXPECT_THROW(b->SetName("tbla"), Exception);
  auto* outsider = new Probe(nullptr);
  outsider->SetName("other");
  outsider->log = &log;
  outsider->FreeNotification(a);
  // Loading reaches the owned components as well, and on EndLoading b reports before its owner.
  // Probe a has no log, so its own load leaves no entry.
  form->BeginLoading();
  EXPECT_TRUE(a->HasState(csLoading));
  form->EndLoading();
  EXPECT_FALSE(a->HasState(csLoading));
  // The outsider hears of it before the owner does. The sibling b has a log too but is told
  // nothing.
  delete a;  // leaves its owner and tells the outsider
  EXPECT_EQ(form->ComponentCount(), 1);
  delete form;  // frees b
  delete outsider;
  // The owner's own destructor no longer dispatches to Probe, so b's removal
  // during it is not logged.
  std::vector<std::string> expected = {"dsB loaded", "frm loaded", "other lost tblA",
                                       "frm lost tblA"};
  EXPECT_EQ(log, expected);
}

}  // namespace
}  // namespace kt7
