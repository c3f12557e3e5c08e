// Data sources and links told of a dataset's changes while listeners come and
// go: a listener may detach itself or another one, attach a new one, raise,
// or cause a nested notification in the middle of being told.
#include "platform/data/data_source.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/data/dataset.h"
#include "platform/data/fields.h"
#include "platform/data/listener_list.h"
#include "platform/data/memory_dataset.h"

namespace kt7 {
namespace {

class Listeners : public ::testing::Test {
 protected:
  void SetUp() override {
    ds = std::make_unique<TMemoryDataSet>();
    ds->FieldDefs().Add("ID", ftInteger, 0, true);
    ds->FieldDefs().Add("Name", ftString, 20);
    ds->FieldDefs().Add("City", ftString, 20);
    ds->Open();
    ds->AppendRecord({1, "Ann", "Oslo"});
    for (int i = 0; i < 4; ++i) {
      sources.push_back(std::make_unique<TDataSource>());
      sources.back()->SetDataSet(ds.get());
    }
    ds->Edit();
  }
  // Logs "<source index>:<field name>" for every field change a source hears.
  void Record(int index, std::function<void(TField*)> also = nullptr) {
    sources[static_cast<size_t>(index)]->OnDataChange = [this, index, also](TObject*,
                                                                            TField* field) {
      if (field == nullptr) return;
      log.push_back(std::to_string(index) + ":" + field->FieldName());
      if (also) also(field);
    };
  }
  void SetName(const std::string& value) { ds->FieldByName("Name")->SetAsString(value); }

  std::unique_ptr<TMemoryDataSet> ds;
  std::vector<std::unique_ptr<TDataSource>> sources;
  std::vector<std::string> log;
};

TEST_F(Listeners, SourcesDetachedOrFreedWhileBeingToldAreSkippedOthersToldOnce) {
  // 0 detaches itself, 1 frees source 2 and detaches source 3 during the walk.
  Record(0, [this](TField*) { sources[0]->SetDataSet(nullptr); });
  Record(1, [this](TField*) {
    if (sources[2] == nullptr) return;
    sources[2].reset();
    sources[3]->SetDataSet(nullptr);
  });
  Record(3);
  SetName("Bea");
  EXPECT_EQ(log, (std::vector<std::string>{"0:Name", "1:Name"}));

  log.clear();
  sources[3]->SetDataSet(ds.get());
  SetName("Cy");
  EXPECT_EQ(log, (std::vector<std::string>{"1:Name", "3:Name"}));
}

TEST_F(Listeners, ASourceAttachedDuringAWalkHearsOnlyLaterChanges) {
  auto late = std::make_unique<TDataSource>();
  std::vector<std::string> late_log;
  late->OnDataChange = [&](TObject*, TField* field) {
    if (field != nullptr) late_log.push_back(field->FieldName());
  };
  Record(0, [&](TField*) {
    if (late->DataSet() == nullptr) late->SetDataSet(ds.get());
  });
  Record(1);
  SetName("Bea");
  EXPECT_EQ(log, (std::vector<std::string>{"0:Name", "1:Name"}));
  EXPECT_TRUE(late_log.empty());
  SetName("Cy");
  EXPECT_EQ(late_log, (std::vector<std::string>{"Name"}));
}

TEST_F(Listeners, NestedChangeDetachingALaterSourceKeepsTheOuterWalkInStep) {
  // Source 1 answers a Name change by setting City (a nested walk), in which
  // source 0 detaches: the outer walk must neither repeat nor skip 2 and 3.
  Record(0, [this](TField* field) {
    if (field->FieldName() == "City") sources[0]->SetDataSet(nullptr);
  });
  Record(1, [this](TField* field) {
    if (field->FieldName() == "Name") ds->FieldByName("City")->SetAsString("Rome");
  });
  Record(2);
  Record(3, [this](TField* field) {
    if (field->FieldName() == "City") sources[2]->SetDataSet(nullptr);
  });
  SetName("Bea");
  EXPECT_EQ(log, (std::vector<std::string>{"0:Name", "1:Name", "0:City", "1:City", "2:City",
                                           "3:City", "3:Name"}));
}

TEST_F(Listeners, AListenerThatRaisesLeavesLaterNotificationsWorking) {
  bool raise = true;
  Record(0);
  Record(1, [&](TField*) {
    if (raise) throw std::runtime_error("refused");
  });
  Record(2, [this](TField*) { sources[3]->SetDataSet(nullptr); });
  Record(3);
  EXPECT_THROW(SetName("Bea"), std::runtime_error);
  EXPECT_EQ(log, (std::vector<std::string>{"0:Name", "1:Name"}));
  // A removal after the failed walk must not disturb a walk that is gone.
  sources[0]->SetDataSet(nullptr);
  raise = false;
  log.clear();
  SetName("Cy");
  EXPECT_EQ(log, (std::vector<std::string>{"1:Name", "2:Name"}));
}

// A control-like link that logs and can run an action when told.
class ActingLink : public TDataLink {
 public:
  ActingLink(std::string name, std::vector<std::string>& log) : name_(std::move(name)), log_(log) {}
  std::function<void()> action;

 protected:
  void RecordChanged(TField* field) override {
    if (field == nullptr) return;
    log_.push_back(name_);
    if (action) action();
  }

 private:
  std::string name_;
  std::vector<std::string>& log_;
};

TEST_F(Listeners, LinksDetachedWhileTheirSourceTellsThemAreSkipped) {
  auto a = std::make_unique<ActingLink>("a", log);
  auto b = std::make_unique<ActingLink>("b", log);
  auto c = std::make_unique<ActingLink>("c", log);
  auto d = std::make_unique<ActingLink>("d", log);
  for (ActingLink* l : {a.get(), b.get(), c.get(), d.get()}) l->SetDataSource(sources[0].get());
  // a frees its neighbour b; c leaves its source; d stays.
  a->action = [&] { b.reset(); };
  c->action = [&] { c->SetDataSource(nullptr); };
  SetName("Bea");
  EXPECT_EQ(log, (std::vector<std::string>{"a", "c", "d"}));
  log.clear();
  SetName("Cy");
  EXPECT_EQ(log, (std::vector<std::string>{"a", "d"}));
}

TEST(ListenerList, AListFreedByItsOwnListenerEndsTheWalk) {
  // A window closed from a notification frees the owner of the list.
  struct Owner {
    TListenerList<int> list;
  };
  int one = 1, two = 2;
  auto owner = std::make_unique<Owner>();
  owner->list.Add(&one);
  owner->list.Add(&two);
  std::vector<int> told;
  TListenerList<int>& list = owner->list;
  list.ForEach([&](int* item) {
    told.push_back(*item);
    owner.reset();
  });
  EXPECT_EQ(told, (std::vector<int>{1}));
}

}  // namespace
}  // namespace kt7
