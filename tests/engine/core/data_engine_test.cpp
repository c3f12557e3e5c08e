/*
 * Checks the engine object itself: the defaults it is built with, what Startup derives from its
 * fields, and what Shutdown drops. A test sets fields and hooks on a local engine, calls Startup
 * where derived state matters, and reads the result back. Servers, sessions and custom functions
 * come from small fakes or lambdas; sessions reach the engine as pointers that it handles through
 * SessionOps, so no real session is needed. The last test works on the process-wide engine instead
 * and frees it at the end.
 */
#include "engine/core/data_engine.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "engine/support/md5.h"

namespace kt7 {
namespace {

TEST(DataEngineTest, LockLayoutFollowsLargeFileSupport) {
  struct Layout {
    bool large;
    int64_t max_file_size;
    int32_t record_lock_range;
    int64_t lock_top;
  };
  // The two lock tops are the largest unsigned 32-bit and signed 64-bit values. In both rows the
  // lock table starts above the largest file size, so locked offsets do not overlap table data:
  // 4'294'967'295 - 200'000'000 = 4'094'967'295, which is more than 4'000'000'000.
  const Layout kLayouts[] = {
      {false, 4'000'000'000, 200'000'000, 4'294'967'295},
      {true, 128'000'000'000, 1'000'000'000, 9'223'372'036'854'775'807},
  };
  for (const Layout& l : kLayouts) {
    SCOPED_TRACE(l.large);
    TDataEngine engine;
    // Has to be set before Startup, because the sizes and offsets below are expected to follow the
    // value found there.
    engine.LargeFileSupport = l.large;
    engine.Startup("movari.lck", engine.DefaultServerSettings());
    EXPECT_EQ(engine.MaxFileSize, l.max_file_size);
    EXPECT_EQ(engine.RecordLockRange, l.record_lock_range);
    EXPECT_EQ(engine.LockTop, l.lock_top);
    EXPECT_EQ(engine.DataLockTop, l.lock_top);
    EXPECT_EQ(engine.LockFileControlSize, 65'535);
    EXPECT_EQ(engine.MaxDatabaseTables, 4'096);
    EXPECT_EQ(engine.TableLockSize, 65'535);
    // One region of 65'535 for each of the 4'096 tables: 65'535 * 4'096 = 268'431'360.
    EXPECT_EQ(engine.TableLockRegionsSize, 268'431'360);
    // The areas are stacked downwards from the top. Without large files the control area starts at
    // 4'294'967'295 - 65'535 = 4'294'901'760, and the transaction locks start 4'096 lower, at
    // 4'294'897'664.
    EXPECT_EQ(engine.LockFileControlStart, l.lock_top - 65'535);
    EXPECT_EQ(engine.TransLockBase, l.lock_top - 65'535 - 4'096);
    EXPECT_EQ(engine.LockTableStart, l.lock_top - l.record_lock_range);
    EXPECT_EQ(engine.MaxSemaphores, 1'024);
  }
}

TEST(DataEngineTest, RestartingAppliesTheNewLargeFileSetting) {
  TDataEngine engine;
  engine.LargeFileSupport = true;
  engine.Startup("movari.lck", engine.DefaultServerSettings());
  EXPECT_EQ(engine.LockTableStart, 9'223'372'036'854'775'807 - 1'000'000'000);
  // The engine is stopped before the setting changes, so the second Startup begins from an
  // inactive engine and must work out the offsets again instead of keeping those of the first run.
  engine.Shutdown();
  engine.LargeFileSupport = false;
  engine.Startup("movari.lck", engine.DefaultServerSettings());
  EXPECT_EQ(engine.LockTableStart, 4'294'967'295 - 200'000'000);
}

TEST(DataEngineTest, DefaultsAreTheEngines) {
  TDataEngine engine;
  EXPECT_FALSE(engine.Active());
  EXPECT_FALSE(engine.IsServer);
  EXPECT_EQ(engine.EngineSignature(), "MOVARI_SIG");
  EXPECT_EQ(engine.LockFileName, "movari.lck");
  EXPECT_EQ(engine.TableDataExtension, ".dat");
  EXPECT_EQ(engine.TableIndexBackupExtension, ".ibk");
  EXPECT_EQ(engine.TableBlobUpgradeExtension, ".bup");
  EXPECT_EQ(engine.TableBlobTempExtension, ".blb");
  EXPECT_EQ(engine.MaxTableIndexBufferSize, 65536);
  EXPECT_EQ(engine.MaxTableBlobBufferCount, 8192);
  EXPECT_EQ(engine.TableWriteLockRetryCount, 32768);
  EXPECT_EQ(engine.TableTransLockWaitTime, 3);
  EXPECT_EQ(engine.TableMaxReadLockCount, 100);
  EXPECT_EQ(engine.TableFilterIndexThreshhold, 1);
  // The largest signed 32-bit value, held in an unsigned field.
  EXPECT_EQ(engine.MaxDecompressedSize, 2'147'483'647u);
  EXPECT_EQ(engine.DefaultEncryptionPassword.size(), 11u);

  const TServerSettings server = engine.DefaultServerSettings();
  EXPECT_EQ(server.ServerName, "QTHOST");
  EXPECT_EQ(server.ServerDescription, "MOVARI Database Server");
  EXPECT_EQ(server.ServerMainPort, 12005);
  EXPECT_EQ(server.ServerAdminPort, 12006);
  EXPECT_EQ(server.ServerMainThreadCacheSize, 10);
  EXPECT_EQ(server.ServerAdminThreadCacheSize, 1);
  EXPECT_EQ(server.ServerConfigFileName, "qthost.scf");
  EXPECT_EQ(server.ServerEncryptionPassword, engine.DefaultEncryptionPassword);
  EXPECT_EQ(server.ServerConfigPassword, engine.DefaultEncryptionPassword);

  // The default password is a setting: the server defaults follow it.
  engine.DefaultEncryptionPassword = "site secret";
  // The settings are built at each call, so a fresh call sees the new password; the copy taken
  // above keeps the old one.
  EXPECT_EQ(engine.DefaultServerSettings().ServerEncryptionPassword, "site secret");
}

TEST(DataEngineTest, SignatureDigestFollowsTheSignature) {
  TDataEngine engine;
  EXPECT_EQ(engine.EngineSignatureDigest(), MD5DigestOfString("MOVARI_SIG"));
  engine.SetEngineSignature("ACME_SIG");
  EXPECT_EQ(engine.EngineSignature(), "ACME_SIG");
  EXPECT_EQ(engine.EngineSignatureDigest(), MD5DigestOfString("ACME_SIG"));
  // A signature is cut to 255 characters, and the digest must be made from the cut text. Digesting
  // the 300 characters as given would leave the two getters disagreeing.
  engine.SetEngineSignature(std::string(300, 's'));
  EXPECT_EQ(engine.EngineSignature(), std::string(255, 's'));
  EXPECT_EQ(engine.EngineSignatureDigest(), MD5DigestOfString(std::string(255, 's')));
}

TEST(DataEngineTest, LocaleListStartsWithAnsiAndIsSortedByName) {
  TDataEngine engine;
  engine.LoadLocales();
  const auto& locales = engine.Locales();
  ASSERT_FALSE(locales.empty());
  EXPECT_EQ(locales[0]->id, 0u);
  EXPECT_EQ(locales[0]->name, "ANSI Standard");
  EXPECT_EQ(locales[0]->abbreviation, "ANSI");
  // Starts after the ANSI entry, whose identifier 0 and first place are fixed.
  for (size_t i = 1; i < locales.size(); ++i) {
    EXPECT_NE(locales[i]->id, 0u);
    EXPECT_FALSE(locales[i]->abbreviation.empty());
    // The ANSI entry is outside the sort order, so the first pair compared is entries 1 and 2.
    if (i > 1) {
      EXPECT_LE(CompareLocaleNames(locales[i - 1]->name, locales[i]->name), 0) << i;
    }
  }
  // The phone-book sort comes with German (Standard).
  if (engine.LocaleExists("German (Standard)")) {
    // Which locales exist depends on the system, so the phone-book entry is asked for only where
    // its parent locale is present.
    EXPECT_EQ(engine.GetLocaleIDByName("German (German Phone Book)"), kGermanPhoneBookLocale);
    for (const auto& locale : locales) {
      if (locale->id == kGermanPhoneBookLocale) {
        EXPECT_EQ(locale->abbreviation, "DEP");
      }
    }
  }
  // Loading again builds the same list, not a longer one.
  const size_t count = locales.size();
  engine.LoadLocales();
  // Had the second load appended to the list, the count would be nearly doubled here.
  EXPECT_EQ(engine.Locales().size(), count);
}

TEST(DataEngineTest, LocaleLookups) {
  TDataEngine engine;
  engine.LoadLocales();
  // Names are matched without regard to case.
  EXPECT_TRUE(engine.LocaleExists("ansi standard"));
  EXPECT_FALSE(engine.LocaleExists("Klingon"));
  // An unknown name gives 0, which is also the identifier of "ANSI Standard" on the next line. A
  // caller that must tell the two apart has to ask LocaleExists first.
  EXPECT_EQ(engine.GetLocaleIDByName("Klingon"), 0u);
  EXPECT_EQ(engine.GetLocaleIDByName("ANSI STANDARD"), 0u);
  EXPECT_TRUE(engine.IsValidLocaleID(0));
  EXPECT_FALSE(engine.IsValidLocaleID(0x7FFF));

  // An identifier not in the list gives the character order of the first
  // entry, "ANSI Standard": code order.
  const std::array<uint8_t, 256>& order = engine.FindLocaleData(0x7FFF);
  // Compares addresses, not contents: the fallback must be the first entry's own table and not an
  // equal copy.
  EXPECT_EQ(&order, &engine.FindLocaleData(0));
  for (int i = 0; i < 256; ++i) EXPECT_EQ(order[i], i);

  // A system may offer nothing beyond the ANSI entry, and then there is no second locale to look
  // up.
  if (engine.Locales().size() > 1) {
    const TDataLocale& second = *engine.Locales()[1];
    EXPECT_EQ(engine.GetLocaleIDByName(second.name), second.id);
    EXPECT_TRUE(engine.IsValidLocaleID(second.id));
    // The lookup must hand out the order table that the locale object itself holds.
    EXPECT_EQ(&engine.FindLocaleData(second.id), &engine.Locales()[1]->GetCharOrder());
  }
}

TEST(DataEngineTest, FindLocaleDataBeforeLoadingGivesCodeOrder) {
  TDataEngine engine;
  // LoadLocales has not been called, so the list has no first entry to fall back on; the lookup
  // must still return a usable table in which each byte maps to itself.
  const std::array<uint8_t, 256>& order = engine.FindLocaleData(0x0409);
  for (int i = 0; i < 256; ++i) EXPECT_EQ(order[i], i);
}

// A server object that counts what the engine asks of it.
struct FakeServer : TEngineServer {
  explicit FakeServer(int* listeners) : listeners(listeners) {}
  // Adding 1 here and 10 for the main listener lets one number show both calls: 11 means each ran
  // exactly once. The counter belongs to the test and must outlive the server object.
  void StartAdminListener() override { *listeners += 1; }
  void StartMainListener() override { *listeners += 10; }
  int* listeners;
};

TEST(DataEngineTest, ServerObjectIsMadeOnceOnlyForServerEngines) {
  int made = 0;
  int listeners = 0;
  TServerSettings seen;
  // Captures the counters by reference and is given to both engines, so made counts the server
  // objects built for either of them.
  auto factory = [&](TDataEngine&, const TServerSettings& settings) {
    ++made;
    seen = settings;
    return std::make_unique<FakeServer>(&listeners);
  };

  // IsServer is left false, so Startup must ignore the factory, and the two listener calls must
  // pass quietly without a server object.
  TDataEngine client;
  client.ServerFactory = factory;
  client.Startup("movari.lck", client.DefaultServerSettings());
  client.StartAdminListener();
  client.StartMainListener();
  EXPECT_TRUE(client.Active());
  EXPECT_EQ(client.Server(), nullptr);
  EXPECT_EQ(made, 0);
  EXPECT_EQ(listeners, 0);

  TDataEngine server;
  server.IsServer = true;
  server.ServerFactory = factory;
  TServerSettings settings = server.DefaultServerSettings();
  settings.ServerDescription = std::string(300, 'd');
  server.Startup("other.lck", settings);
  TEngineServer* first = server.Server();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(server.LockFileName, "other.lck");
  EXPECT_EQ(seen.ServerDescription, std::string(255, 'd'));  // texts reach the server cut
  EXPECT_EQ(seen.ServerEncryptionPassword, server.DefaultEncryptionPassword);

  // Starting an engine that is already active keeps the server object: the pointer stays the same
  // and the factory is not asked again.
  server.Startup("other.lck", settings);
  EXPECT_EQ(server.Server(), first);
  EXPECT_EQ(made, 1);
  server.StartAdminListener();
  server.StartMainListener();
  EXPECT_EQ(listeners, 11);

  // Shutdown drops the server object, so the Startup after it has to call the factory a second
  // time.
  server.Shutdown();
  EXPECT_FALSE(server.Active());
  EXPECT_EQ(server.Server(), nullptr);
  server.Startup("other.lck", settings);
  EXPECT_EQ(made, 2);
}

TEST(DataEngineTest, CustomFunctionsComeFromTheLoaderAtStartup) {
  TDataEngine engine;
  // The loader receives the whole table, fills it from the front and returns how many entries it
  // used. Here that is two, and the rest of the table must not show up in CustomFunctions.
  engine.Hooks.OnLoadCustomFunctions = [](std::span<TCustomFunctionDescriptor> table) {
    EXPECT_EQ(table.size(), kMaxCustomFunctions);
    table[0].SetName("Discount");
    table[0].result_type = 7;
    table[0].param_count = 2;
    table[1].SetName("TaxRate");
    return size_t{2};
  };
  // Installing the loader does nothing by itself; the table is filled by Startup.
  EXPECT_EQ(engine.FindCustomFunction("DISCOUNT"), nullptr);
  engine.Startup("movari.lck", engine.DefaultServerSettings());
  ASSERT_EQ(engine.CustomFunctions().size(), 2u);
  const TCustomFunctionDescriptor* discount = engine.FindCustomFunction("DISCOUNT");
  ASSERT_NE(discount, nullptr);
  EXPECT_EQ(discount->Name(), "Discount");
  EXPECT_EQ(discount->result_type, 7);
  // The lookup ignores case and returns a pointer into the engine's table, not a copy.
  EXPECT_EQ(engine.FindCustomFunction("taxrate"), &engine.CustomFunctions()[1]);
  EXPECT_EQ(engine.FindCustomFunction("Missing"), nullptr);
  engine.Shutdown();
  // Shutdown empties the table although the loader is still installed, so names are unknown until
  // the next Startup.
  EXPECT_EQ(engine.FindCustomFunction("Discount"), nullptr);

  // A loader that claims more than the table holds is held to the table.
  engine.Hooks.OnLoadCustomFunctions = [](std::span<TCustomFunctionDescriptor>) {
    return size_t{5000};
  };
  engine.Startup("movari.lck", engine.DefaultServerSettings());
  EXPECT_EQ(engine.CustomFunctions().size(), kMaxCustomFunctions);
}

TEST(DataEngineTest, CustomFunctionHookFillsTheValue) {
  TDataEngine engine;
  std::vector<uint8_t> value = {9, 9};
  // Without a hook the call reports false and still clears the value, so a caller cannot mistake
  // the old 9, 9 for a result.
  EXPECT_FALSE(engine.DoCustomFunction("F", 0, 6, nullptr, nullptr, 1023, value));
  EXPECT_TRUE(value.empty());
  engine.Hooks.OnCustomFunction = [](std::string_view name, int, uint8_t, const void*, const void*,
                                     size_t capacity, std::vector<uint8_t>& out) {
    EXPECT_EQ(name, "F");
    EXPECT_EQ(capacity, 1023u);
    out = {1, 2, 3, 4};
    return true;
  };
  value = {9};
  EXPECT_TRUE(engine.DoCustomFunction("F", 0, 6, nullptr, nullptr, 1023, value));
  EXPECT_EQ(value, (std::vector<uint8_t>{1, 2, 3, 4}));
}

// Sessions in these tests are plain flags; the session unit's real objects
// come through the same TSessionOps.
struct FakeSession {
  bool in_callback = false;
  // May be null, when the test does not care whether the session is freed.
  bool* freed = nullptr;
};
TDataSession* AsSession(FakeSession* s) {
  // The result must not be used as a real session: the memory behind it is a FakeSession. These
  // tests work because the engine reaches a session through SessionOps, whose functions cast back
  // with AsFake.
  return reinterpret_cast<TDataSession*>(s);
}
FakeSession* AsFake(TDataSession* s) {
  return reinterpret_cast<FakeSession*>(s);
}
TSessionOps FakeSessionOps() {
  TSessionOps ops;
  // The fakes live on the stack, so freeing one just records the fact.
  ops.free = [](TDataSession* s) {
    if (AsFake(s)->freed) *AsFake(s)->freed = true;
  };
  // Hands out the address of the flag, so the engine can read the old value, set it and put it
  // back.
  ops.callback_mark = [](TDataSession* s) { return &AsFake(s)->in_callback; };
  return ops;
}

TEST(DataEngineTest, SessionRegistryFreesWhatItHolds) {
  bool freed_a = false, freed_b = false, freed_stranger = false;
  // Declared outside the engine's block because the engine's destructor still writes through these
  // sessions and their flags.
  FakeSession a{false, &freed_a}, b{false, &freed_b}, stranger{false, &freed_stranger};
  {
    TDataEngine engine;
    engine.SessionOps = FakeSessionOps();
    engine.RegisterSession(AsSession(&a));
    engine.RegisterSession(AsSession(&b));
    EXPECT_EQ(engine.SessionCount(), 2u);
    EXPECT_TRUE(engine.HasSession(AsSession(&a)));

    engine.FreeSession(AsSession(&a));
    EXPECT_TRUE(freed_a);
    EXPECT_FALSE(engine.HasSession(AsSession(&a)));
    engine.FreeSession(AsSession(&stranger));  // not registered: left alone
    EXPECT_FALSE(freed_stranger);
    EXPECT_EQ(engine.SessionCount(), 1u);
    EXPECT_FALSE(freed_b);
  }
  EXPECT_TRUE(freed_b);  // the engine frees what is still registered
}

TEST(DataEngineTest, TriggersMarkTheSessionForTheirDuration) {
  TDataEngine engine;
  engine.SessionOps = FakeSessionOps();
  FakeSession session;
  // With no hook installed the call must simply return; null cursors and buffers are accepted.
  engine.DoTrigger(0, AsSession(&session), nullptr, nullptr, -1, nullptr, nullptr);  // no hook

  bool marked_inside = false;
  engine.Hooks.OnTrigger = [&](uint8_t kind, TDataSession* s, uint8_t*, uint8_t*,
                               int32_t record_number, TDataCursor*, TDataDirectory*) {
    marked_inside = AsFake(s)->in_callback;
    EXPECT_EQ(kind, 2);
    EXPECT_EQ(record_number, 17);
    // Throws only if the arguments and the mark are right, so the expected exception also confirms
    // what the hook received.
    if (kind == 2 && record_number == 17 && AsFake(s)->in_callback) throw std::runtime_error("x");
  };
  EXPECT_THROW(engine.DoTrigger(2, AsSession(&session), nullptr, nullptr, 17, nullptr, nullptr),
               std::runtime_error);
  EXPECT_TRUE(marked_inside);
  EXPECT_FALSE(session.in_callback);  // restored although the hook raised

  // A session already inside a callback stays marked afterwards.
  session.in_callback = true;
  // Passed by reference: it enters as fail, the hook turns it into retry, and the caller reads the
  // decision back.
  uint8_t action = kTriggerErrorFail;
  engine.Hooks.OnTriggerError = [](uint8_t, TDataSession*, uint8_t& a, const std::exception_ptr&,
                                   uint8_t*, int32_t, TDataCursor*,
                                   TDataDirectory*) { a = kTriggerErrorRetry; };
  engine.DoTriggerError(1, AsSession(&session), action, nullptr, nullptr, 3, nullptr, nullptr);
  EXPECT_EQ(action, kTriggerErrorRetry);
  // The mark is put back to its earlier value, not simply cleared, so a nested callback does not
  // end the outer one's protection.
  EXPECT_TRUE(session.in_callback);
}

TEST(DataEngineTest, ServerHooksRunOnlyOnServerEngines) {
  TDataEngine engine;
  int calls = 0;
  int user = 0;
  engine.Hooks.OnServerStart = [&] { ++calls; };
  engine.Hooks.OnServerLogCount = [&](int32_t& count) { count = 42; };
  engine.Hooks.OnServerConnect = [&](bool encrypted, std::string_view address, void*& data) {
    EXPECT_TRUE(encrypted);
    EXPECT_EQ(address, "10.0.0.5");
    data = &user;
  };
  engine.Hooks.OnServerLogRecord = [](int32_t number, TLogRecordBytes& record) {
    record[0] = static_cast<uint8_t>(number);
  };
  engine.Hooks.OnServerProcedure = [](TDataSession*, std::string_view,
                                      const std::vector<uint8_t>& in,
                                      std::vector<uint8_t>& out) { out = in; };

  // Filled with 0xAA so that bytes the engine zeroes can be told from bytes it left alone.
  TLogRecordBytes record;
  record.fill(0xAA);
  std::vector<uint8_t> out = {7, 7};
  engine.DoServerStart();
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(engine.DoServerLogCount(), 0);
  EXPECT_EQ(engine.DoServerConnect(true, "10.0.0.5"), nullptr);
  engine.DoServerLogRecord(5, record);
  EXPECT_EQ(record, TLogRecordBytes{});  // zeroed even without the call
  engine.DoServerProcedure(nullptr, "P", {1}, out);
  EXPECT_TRUE(out.empty());

  // The flag is looked at on each call: the same hooks that were silent above now run, without a
  // Startup in between.
  engine.IsServer = true;
  engine.DoServerStart();
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(engine.DoServerLogCount(), 42);
  EXPECT_EQ(engine.DoServerConnect(true, "10.0.0.5"), &user);
  record.fill(0xAA);
  engine.DoServerLogRecord(5, record);
  EXPECT_EQ(record[0], 5);
  // The record is zeroed before the hook runs, so the bytes it does not fill are 0 and not the
  // earlier 0xAA.
  EXPECT_EQ(record[1], 0);
  engine.DoServerProcedure(nullptr, "P", {1, 2}, out);
  EXPECT_EQ(out, (std::vector<uint8_t>{1, 2}));

  bool completed = true;  // no hook: the caller's value stays
  engine.DoServerScheduledEvent("Purge", completed);
  EXPECT_TRUE(completed);
}

TEST(DataEngineTest, ProcessEngineIsMadeOnceWithItsLocales) {
  TDataEngine& engine = Engine();
  EXPECT_EQ(&Engine(), &engine);
  ASSERT_FALSE(engine.Locales().empty());
  EXPECT_EQ(engine.Locales()[0]->name, "ANSI Standard");
  // Changes a value from its default so that a surviving old engine could be recognised after
  // FreeEngine.
  engine.MaxTableDataBufferSize = 8192;
  // The reference named engine dangles from here on, which is why the next line calls Engine
  // again.
  FreeEngine();
  EXPECT_EQ(Engine().MaxTableDataBufferSize, 32768);  // a new engine with the defaults
  // Leaves no process engine behind, so later tests do not inherit this one.
  FreeEngine();
}

}  // namespace
}  // namespace kt7
