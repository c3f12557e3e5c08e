/*
 * Checks that what a program sets on the engine component arrives in the data engine behind it:
 * the tests write properties, events or function definitions on engine_ and read the outcome back
 * through Core(), or through Engine(), which is the same object. The fixture takes one counted
 * reference before a test and gives it back afterwards, so settings made in one test do not reach
 * the next. Settings are refused while the engine is active, so a test that starts it configures
 * it first. Sessions register with the same component and close when it stops.
 */
#include "engine/components/movari_engine.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>

#include "engine/components/component_test_support.h"
#include "engine/components/movari_session.h"
#include "engine/components/query_params.h"
#include "engine/expr/value_conversion.h"
#include "platform/core/bcd.h"

namespace kt7 {
namespace {

using test::RaisedMessage;

// Every test starts from a fresh engine component and leaves none behind.
class MOVARIEngineTest : public ::testing::Test {
 protected:
  // Returns the existing component or makes one. TearDown gives up one reference, so a test that
  // frees the component itself has to fetch a new one before it ends.
  void SetUp() override { engine_ = GetEngineComponent(); }
  void TearDown() override { FreeEngineComponent(); }

  // Not an owning pointer: it dangles once the last counted reference is released, which is why
  // OneCountedInstance assigns it again.
  TMOVARIEngine* engine_ = nullptr;
};

TEST_F(MOVARIEngineTest, Defaults) {
  TMOVARIEngine& e = *engine_;
  EXPECT_FALSE(e.Active());
  EXPECT_EQ(e.EngineVersion(), "4.26 Build 3");
  EXPECT_EQ(e.EngineType(), etClient);
  EXPECT_EQ(e.EngineSignature(), "MOVARI_SIG");
  EXPECT_EQ(e.Functions().Count(), 0);
  EXPECT_FALSE(e.LargeFileSupport());
  EXPECT_TRUE(e.FilterRecordCounts());
  EXPECT_EQ(e.LockFileName(), "movari.lck");
  EXPECT_EQ(e.MaxTableDataBufferSize(), 32768);
  EXPECT_EQ(e.MaxTableDataBufferCount(), 8192);
  EXPECT_EQ(e.MaxTableIndexBufferSize(), 65536);
  EXPECT_EQ(e.MaxTableIndexBufferCount(), 8192);
  EXPECT_EQ(e.MaxTableBlobBufferSize(), 32768);
  EXPECT_EQ(e.MaxTableBlobBufferCount(), 8192);
  EXPECT_EQ(e.TableDataExtension(), ".dat");
  EXPECT_EQ(e.TableIndexExtension(), ".idx");
  EXPECT_EQ(e.TableBlobExtension(), ".blb");
  EXPECT_EQ(e.TableDataBackupExtension(), ".dbk");
  EXPECT_EQ(e.TableIndexBackupExtension(), ".ibk");
  EXPECT_EQ(e.TableBlobBackupExtension(), ".bbk");
  EXPECT_EQ(e.TableDataUpgradeExtension(), ".dup");
  EXPECT_EQ(e.TableIndexUpgradeExtension(), ".iup");
  EXPECT_EQ(e.TableBlobUpgradeExtension(), ".bup");
  EXPECT_EQ(e.TableDataTempExtension(), ".dat");
  EXPECT_EQ(e.TableIndexTempExtension(), ".idx");
  EXPECT_EQ(e.TableBlobTempExtension(), ".blb");
  EXPECT_FALSE(e.CreateTempTablesInDatabase());
  EXPECT_EQ(e.TableFilterIndexThreshhold(), 1);
  EXPECT_EQ(e.TableReadLockWaitTime(), 3);
  EXPECT_EQ(e.TableWriteLockWaitTime(), 3);
  EXPECT_EQ(e.TableTransLockWaitTime(), 3);
  EXPECT_EQ(e.TableReadLockRetryCount(), 32768);
  EXPECT_EQ(e.TableWriteLockRetryCount(), 32768);
  EXPECT_EQ(e.TableTransLockRetryCount(), 32768);
  EXPECT_EQ(e.TableMaxReadLockCount(), 100);
  const TServerSettings& s = e.ServerSettings();
  EXPECT_EQ(s.ServerName, "QTHOST");
  EXPECT_EQ(s.ServerDescription, "MOVARI Database Server");
  EXPECT_EQ(s.ServerMainAddress, "");
  EXPECT_EQ(s.ServerAdminAddress, "");
  EXPECT_EQ(s.ServerMainPort, 12005);
  EXPECT_EQ(s.ServerAdminPort, 12006);
  EXPECT_EQ(s.ServerMainThreadCacheSize, 10);
  EXPECT_EQ(s.ServerAdminThreadCacheSize, 1);
  EXPECT_FALSE(s.ServerEncryptedOnly);
  EXPECT_EQ(s.ServerConfigFileName, "qthost.scf");
  // The built-in passwords are the engine's default encryption password setting.
  EXPECT_EQ(s.ServerEncryptionPassword, "pernokvault");
  EXPECT_EQ(s.ServerConfigPassword, e.Core().DefaultEncryptionPassword);

  // No test code creates this session; the engine component supplies it and is its owner, so its
  // lifetime is tied to the engine's.
  TMOVARISession* session = GetDefaultSession();
  ASSERT_NE(session, nullptr);
  EXPECT_EQ(session->SessionName(), "Default");
  EXPECT_EQ(session->Owner(), engine_);
}

// Two kinds of out-of-range input are told apart: a buffer size or count that is too small is
// raised to a minimum, while a bad threshold or lock count is dropped and the earlier value stays.
TEST_F(MOVARIEngineTest, SettersClampIgnoreAndReachTheCore) {
  TMOVARIEngine& e = *engine_;
  struct Case {
    const char* name;
    std::function<void()> set;
    std::function<int32_t()> get;
    int32_t expected;
  };
  // The rows share one engine and run in order. "threshold 150 ignored" expects 50 because the row
  // before it set 50, and "read locks 0 ignored" expects the default 100, so it must stay ahead of
  // the row that sets 7.
  const Case cases[] = {
      {"index size 1000", [&] { e.SetMaxTableIndexBufferSize(1000); },
       [&] { return e.Core().MaxTableIndexBufferSize; }, 32768},
      {"index count 1", [&] { e.SetMaxTableIndexBufferCount(1); },
       [&] { return e.Core().MaxTableIndexBufferCount; }, 8},
      {"data size 10", [&] { e.SetMaxTableDataBufferSize(10); },
       [&] { return e.Core().MaxTableDataBufferSize; }, 8192},
      {"data count 2", [&] { e.SetMaxTableDataBufferCount(2); },
       [&] { return e.Core().MaxTableDataBufferCount; }, 16},
      {"blob size 9000", [&] { e.SetMaxTableBlobBufferSize(9000); },
       [&] { return e.Core().MaxTableBlobBufferSize; }, 9000},
      {"blob count 0", [&] { e.SetMaxTableBlobBufferCount(0); },
       [&] { return e.Core().MaxTableBlobBufferCount; }, 32},
      {"threshold 50", [&] { e.SetTableFilterIndexThreshhold(50); },
       [&] { return e.Core().TableFilterIndexThreshhold; }, 50},
      {"threshold 150 ignored", [&] { e.SetTableFilterIndexThreshhold(150); },
       [&] { return e.Core().TableFilterIndexThreshhold; }, 50},
      {"read locks 0 ignored", [&] { e.SetTableMaxReadLockCount(0); },
       [&] { return e.Core().TableMaxReadLockCount; }, 100},
      {"read locks 7", [&] { e.SetTableMaxReadLockCount(7); },
       [&] { return e.Core().TableMaxReadLockCount; }, 7},
      {"read wait", [&] { e.SetTableReadLockWaitTime(9); },
       [&] { return e.Core().TableReadLockWaitTime; }, 9},
      {"trans retries", [&] { e.SetTableTransLockRetryCount(5); },
       [&] { return e.Core().TableTransLockRetryCount; }, 5},
      {"server", [&] { e.SetEngineType(etServer); }, [&] { return e.Core().IsServer ? 1 : 0; }, 1},
  };
  // Each getter reads the core, not the component's own property, so a value that stopped at the
  // component would fail here.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.set();
    EXPECT_EQ(c.get(), c.expected);
  }

  // A missing leading dot is added, so "dat2" becomes ".dat2"; an extension that already has one,
  // such as ".bb" below, is stored unchanged.
  e.SetTableDataExtension("dat2");
  EXPECT_EQ(e.Core().TableDataExtension, ".dat2");
  e.SetTableBlobBackupExtension(".bb");
  EXPECT_EQ(e.Core().TableBlobBackupExtension, ".bb");
  e.SetTableIndexExtension("");  // a table's files never lose their extension
  EXPECT_EQ(e.Core().TableIndexExtension, ".idx");
  e.SetEngineSignature("OTHER_SIG");
  EXPECT_EQ(e.Core().EngineSignature(), "OTHER_SIG");
  e.SetLargeFileSupport(true);
  EXPECT_TRUE(e.Core().LargeFileSupport);
}

TEST_F(MOVARIEngineTest, SettingsChangeOnlyWhileInactive) {
  TMOVARIEngine& e = *engine_;
  int startups = 0;
  int shutdowns = 0;
  e.OnStartup = [&](TObject* sender) {
    EXPECT_EQ(sender, engine_);
    ++startups;
  };
  e.OnShutdown = [&](TObject*) { ++shutdowns; };
  // Set before activation, because the same call is refused once the engine runs; the core must
  // already hold this name when it has started.
  e.SetLockFileName("books.lck");
  e.SetActive(true);
  EXPECT_TRUE(e.Active());
  EXPECT_TRUE(e.Core().Active());
  EXPECT_EQ(e.Core().LockFileName, "books.lck");
  EXPECT_EQ(startups, 1);

  e.SetLockFileName("books.lck");  // an equal value is no change
  e.SetTableDataExtension("dat");  // ".dat" already
  EXPECT_EQ(RaisedMessage([&] { e.SetLockFileName("other.lck"); }),
            "Cannot perform this operation when the engine is active");
  // 1000 would be raised to 32768, which still differs from the default 65536, so the call counts
  // as a change and is refused.
  EXPECT_THROW(e.SetMaxTableIndexBufferSize(1000), EDatabaseError);
  EXPECT_THROW(e.SetServerConfigPassword("secret"), EDatabaseError);
  // A refused setter leaves the old value in place rather than storing it before raising.
  EXPECT_EQ(e.LockFileName(), "books.lck");

  // The session is opened by hand so that its closing below can be put down to the engine's stop.
  TMOVARISession* session = GetDefaultSession();
  session->SetActive(true);
  e.SetActive(false);
  EXPECT_FALSE(session->Active());  // sessions close with the engine
  EXPECT_FALSE(e.Core().Active());
  EXPECT_EQ(shutdowns, 1);
  e.SetLockFileName("other.lck");
  EXPECT_EQ(e.LockFileName(), "other.lck");
}

// Create hands out the one existing instance and counts the reference, with room for one besides
// the fixture's own. Free gives that place back without destroying the component.
TEST_F(MOVARIEngineTest, OneCountedInstance) {
  TMOVARIEngine* second = TMOVARIEngine::Create();
  EXPECT_EQ(second, engine_);
  // The fixture holds one reference and second the other, so this third request raises instead of
  // returning the instance.
  EXPECT_EQ(RaisedMessage([] { TMOVARIEngine::Create(); }), "An engine component already exists");
  second->Free();
  EXPECT_EQ(GetEngineComponent(), engine_);
  // Succeeds again because second->Free() made room; it must be freed too, or the
  // FreeEngineComponent below would not release the last reference.
  TMOVARIEngine* again = TMOVARIEngine::Create();
  EXPECT_EQ(again, engine_);
  again->Free();

  // The last reference stops the engine and frees the core with it.
  engine_->SetActive(true);
  TDataEngine* core = &engine_->Core();
  EXPECT_EQ(core, &Engine());
  FreeEngineComponent();
  // The new component is judged by its inactive state and not by its address, since an allocator
  // may hand out the freed address again.
  TMOVARIEngine* fresh = GetEngineComponent();
  EXPECT_FALSE(fresh->Active());
  EXPECT_FALSE(Engine().Active());
  // The old pointer is dangling by now; the fixture must hold the live component from here on.
  engine_ = fresh;
}

// Session names are matched without regard to case. FindSession answers an unknown name with null,
// whereas GetSession raises an error.
TEST_F(MOVARIEngineTest, SessionRegistry) {
  TMOVARIEngine& e = *engine_;
  TMOVARISession* defaults = e.DefaultSession();
  EXPECT_EQ(e.FindSession(""), defaults);
  EXPECT_EQ(e.FindSession("DEFAULT"), defaults);
  // Built without an owner, so the test has to delete it. Constructing it adds it to the registry,
  // hence two sessions below, and deleting it takes its name out again.
  TMOVARISession* mine = new TMOVARISession();
  mine->SetSessionName("mySession");
  EXPECT_EQ(e.FindSession("MySession"), mine);
  EXPECT_EQ(e.GetSession("mysession"), mine);
  EXPECT_EQ(e.FindSession("Nope"), nullptr);
  EXPECT_EQ(RaisedMessage([&] { e.GetSession("Nope"); }), "Session name 'Nope' is not valid");
  EXPECT_EQ(e.Sessions().size(), 2u);
  delete mine;
  EXPECT_EQ(e.FindSession("mySession"), nullptr);

  // Numbers start at 0 and the lowest free one is handed out first: with 0, 1 and 2 taken, freeing
  // 1 makes the next call return 1, and the one after that 3. Freeing -1 changes nothing.
  EXPECT_EQ(e.AllocSessionNumber(), 0);
  EXPECT_EQ(e.AllocSessionNumber(), 1);
  EXPECT_EQ(e.AllocSessionNumber(), 2);
  e.FreeSessionNumber(1);
  e.FreeSessionNumber(-1);
  EXPECT_EQ(e.AllocSessionNumber(), 1);
  EXPECT_EQ(e.AllocSessionNumber(), 3);
}

// The conversion turns a Variant into the raw bytes of the requested field type. When there is no
// value or no conversion it returns false and leaves the buffer empty.
TEST_F(MOVARIEngineTest, ResultToEngineValue) {
  struct Case {
    const char* name;
    Variant result;
    uint8_t result_type;
    bool has_value;
    std::function<void(const std::vector<uint8_t>&)> check;
  };
  const Case cases[] = {
      {"null", Variant::Null(), kFieldInteger, false, nullptr},
      {"unassigned", Variant(), kFieldInteger, false, nullptr},
      {"smallint", Variant(static_cast<short>(-3)), kFieldSmallInt, true,
       [](const std::vector<uint8_t>& v) {
         // The byte count follows the requested type, not the Variant's: two bytes here, and eight
         // when an integer is asked for as a large integer.
         ASSERT_EQ(v.size(), 2u);
         EXPECT_EQ(ReadValue<int16_t>(v.data()), -3);
       }},
      {"integer to largeint", Variant(70000), kFieldLargeInt, true,
       [](const std::vector<uint8_t>& v) {
         ASSERT_EQ(v.size(), 8u);
         EXPECT_EQ(ReadValue<int64_t>(v.data()), 70000);
       }},
      {"currency to float", Variant(Currency::FromRaw(12500)), kFieldFloat, true,
       [](const std::vector<uint8_t>& v) {
         // Currency counts in ten-thousandths, so raw 12500 is 1.25, a value that a double holds
         // exactly and that can be compared with ==.
         ASSERT_EQ(v.size(), 8u);
         EXPECT_EQ(ReadValue<double>(v.data()), 1.25);
       }},
      {"currency", Variant(Currency::FromRaw(-12345)), kFieldBcd, true,
       [](const std::vector<uint8_t>& v) {
         // The BCD form keeps all four decimals: raw -12345 stands for -1.2345 and reads back as
         // the same raw number, sign included.
         ASSERT_EQ(v.size(), 34u);
         EXPECT_EQ(ReadBcdValue(v.data()).value, -12345);
       }},
      {"boolean", Variant(true), kFieldBoolean, true,
       [](const std::vector<uint8_t>& v) { EXPECT_EQ(ReadValue<uint16_t>(v.data()), 1); }},
      {"date", Variant::FromDateTime(1.5), kFieldTimestamp, true,
       [](const std::vector<uint8_t>& v) {
         // The timestamp is in milliseconds. Date 1.5 is one day and a half after day 0, which is
         // day 693594, so it gives 693595 whole days of 86400000 ms plus 43200000 ms for noon.
         EXPECT_EQ(ReadValue<double>(v.data()), 693595.0 * 86400000 + 43200000);
       }},
      {"string", Variant("abc"), kFieldString, true,
       [](const std::vector<uint8_t>& v) {
         // Text carries a terminating zero, so three characters take four bytes; the blob made
         // from "memo" below takes five for the same reason.
         EXPECT_EQ(v, (std::vector<uint8_t>{'a', 'b', 'c', 0}));
       }},
      {"string to integer", Variant("42"), kFieldInteger, true,
       [](const std::vector<uint8_t>& v) { EXPECT_EQ(ReadValue<int32_t>(v.data()), 42); }},
      {"unreadable string to integer", Variant("x"), kFieldInteger, false, nullptr},
      {"blob from string", Variant("memo"), kFieldBlob, true,
       [](const std::vector<uint8_t>& v) { EXPECT_EQ(v.size(), 5u); }},
      {"blob from number", Variant(1), kFieldBlob, false, nullptr},
      {"word has no form", Variant(static_cast<unsigned short>(1)), kFieldWord, false, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts with a stray byte so that a failed conversion has to clear the buffer; leaving it
    // untouched would fail the empty() check.
    std::vector<uint8_t> value{9};
    EXPECT_EQ(TMOVARIEngine::ResultToEngineValue(c.result, c.result_type, value), c.has_value);
    if (c.has_value)
      c.check(value);
    else
      EXPECT_TRUE(value.empty());
  }
}

TEST_F(MOVARIEngineTest, CustomFunctionsReachTheEngine) {
  TMOVARIEngine& e = *engine_;
  // Added while the engine is inactive; once it runs, the list is locked and even renaming an
  // entry raises, as the end of this test shows.
  e.Functions().AddFunction("Twice", ftFloat, {ftInteger, ftString});
  std::string seen_name;
  std::string seen_text;
  e.OnCustomFunction = [&](TObject* sender, const std::string& name, TMOVARIParams& params,
                           Variant& result) {
    EXPECT_EQ(sender, engine_);
    seen_name = name;
    seen_text = params.Items(1)->AsString();
    // The handler may answer in another type than the one declared: Currency 42 is converted to
    // the 8-byte float that the function promises.
    result = Variant(Currency::FromInt(params.Items(0)->AsInteger() * 2));
  };
  e.SetActive(true);
  ASSERT_EQ(Engine().CustomFunctions().size(), 1u);
  EXPECT_EQ(Engine().CustomFunctions()[0].Name(), "Twice");
  EXPECT_EQ(Engine().CustomFunctions()[0].result_type, kFieldFloat);

  // The engine hands the arguments as parameter descriptors and a value area.
  TMOVARIParams args;
  args.AddParam("1")->SetAsInteger(21);
  args.AddParam("2")->SetValue(Variant("x"));
  // The calls below receive raw pointers into these vectors, so built has to live until the last
  // of them.
  const TParamDescriptors built = args.BuildDescriptors();
  std::vector<uint8_t> value;
  ASSERT_TRUE(Engine().DoCustomFunction("TWICE", 2, kFieldFloat, built.Values.data(),
                                        built.Descriptors.data(), 1023, value));
  // The handler gets the name as the caller spelled it, although the function was declared as
  // "Twice" and found regardless of case.
  EXPECT_EQ(seen_name, "TWICE");
  EXPECT_EQ(seen_text, "x");
  ASSERT_EQ(value.size(), 8u);
  EXPECT_EQ(ReadValue<double>(value.data()), 42.0);

  EXPECT_THROW(e.Functions().Items(0)->SetName("Thrice"), EDatabaseError);
  // With no handler the function stays declared, but the call returns false instead of yielding a
  // value.
  e.OnCustomFunction = nullptr;
  EXPECT_FALSE(Engine().DoCustomFunction("TWICE", 2, kFieldFloat, built.Values.data(),
                                         built.Descriptors.data(), 1023, value));
}

TEST_F(MOVARIEngineTest, EventSettersInstallAndRemoveTheCoreHooks) {
  TMOVARIEngine& e = *engine_;
  int calls = 0;
  // The setter installs a hook in the core that passes the component along as sender. The added
  // '!' marks output that came from this handler and not from the built-in routine.
  e.SetOnCompress(
      [&](TObject* sender, const uint8_t* in, size_t n, uint8_t level, std::vector<uint8_t>& out) {
        EXPECT_EQ(sender, engine_);
        EXPECT_EQ(level, 6);
        ++calls;
        out.assign(in, in + n);
        out.push_back('!');
      });
  std::vector<uint8_t> out;
  const char text[] = "abc";
  e.Core().CompressBuffer(text, 3, 6, out);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(out, (std::vector<uint8_t>{'a', 'b', 'c', '!'}));
  // Assigning null must empty the core's hook as well; a leftover hook would keep the built-in
  // routine from taking over.
  e.SetOnCompress(nullptr);
  EXPECT_FALSE(e.Core().Hooks.OnCompress);
  e.Core().CompressBuffer(text, 3, 6, out);  // the built-in routine again
  EXPECT_EQ(calls, 1);

  // The filter answers through its last argument. Just one combination of table, field and token
  // is excluded, so the two calls below differ in the token alone.
  e.SetOnTextIndexTokenFilter(
      [](TObject*, const std::string& table, const std::string& field, const std::string& token,
         bool& include) { include = !(table == "Notes" && field == "Body" && token == "the"); });
  EXPECT_FALSE(e.Core().DoTextIndexTokenFilter("Notes", "Body", "the"));
  EXPECT_TRUE(e.Core().DoTextIndexTokenFilter("Notes", "Body", "ledger"));

  // The cipher context block comes from the handler and is freed by the engine.
  e.SetOnCryptoInit([](TObject*, const uint8_t*, size_t, void*& data, size_t& bytes) {
    data = std::malloc(16);
    std::memset(data, 0x5A, 16);
    bytes = 16;
  });
  // The handler works on the context block that the init handler filled, so the outcome does not
  // depend on the key: a zero byte XORed with 0x5A gives 0x5A.
  e.SetOnEncryptBlock([](TObject*, void* data, uint8_t* block) {
    for (int i = 0; i < 8; ++i) block[i] ^= static_cast<uint8_t*>(data)[i];
  });
  const uint8_t key[16] = {};
  TCipherContext context = e.Core().CryptoInit(key, sizeof key);
  EXPECT_EQ(context.size(), 16u);
  uint8_t block[8] = {};
  e.Core().EncryptBlock(context, block);
  EXPECT_EQ(block[0], 0x5A);
}

TEST_F(MOVARIEngineTest, ServerEventsOnAServerEngine) {
  TMOVARIEngine& e = *engine_;
  e.OnServerLogCount = [](TObject*, int32_t& count) { count = 12; };
  std::string connected;
  // Whatever pointer the handler stores in data comes back from DoServerConnect, which lets a
  // program tie its own object to a connection.
  e.OnServerConnect = [&](TObject*, bool encrypted, const std::string& address, void*& data) {
    connected = address + (encrypted ? " encrypted" : "");
    data = &connected;
  };
  EXPECT_EQ(e.Core().DoServerLogCount(), 0);  // a client engine has no server events
  // The handlers assigned earlier start to answer after this switch, without being assigned again.
  e.SetEngineType(etServer);
  EXPECT_EQ(e.Core().DoServerLogCount(), 12);
  EXPECT_EQ(e.Core().DoServerConnect(true, "10.0.0.2"), &connected);
  EXPECT_EQ(connected, "10.0.0.2 encrypted");
}

}  // namespace
}  // namespace kt7
