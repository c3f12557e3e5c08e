// The remote connection of a session against a scripted server: connecting,
// logging in, exchanges with callbacks, time-out and reconnection, the ping
// and the trace.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <thread>

#include "engine/core/data_session.h"
#include "engine/core/remote_peer.h"
#include "engine/storage/data_directory.h"
#include "engine/support/md5.h"
#include "engine/support/os_layer.h"
#include "platform/core/exceptions.h"

namespace kt7 {
namespace {

using test::MakeRemoteSession;
using test::TPeerConnection;
using test::TScriptedPeer;

// Catches engine errors only. Another exception, such as the silent EAbort, passes through and is
// tested with EXPECT_THROW instead; 0 means that nothing was thrown.
uint16_t CodeOf(const std::function<void()>& action) {
  try {
    action();
  } catch (const EMOVARIEngineError& e) {
    return static_cast<uint16_t>(e.ErrorCode);
  }
  return 0;
}

// Frees the session however the test ends, including an early return from FAIL or ASSERT. Where a
// test has a peer, the guard is declared after it, so the session goes first and the peer is still
// there when the connection closes.
struct SessionGuard {
  TDataSession* session;
  ~SessionGuard() { Engine().FreeSession(session); }
};

bool Contains(const std::vector<std::string>& notes, const std::string& text) {
  return std::find(notes.begin(), notes.end(), text) != notes.end();
}

// Connects and logs in (password "pw").
void LogIn(TDataSession& session, const char* user = "Admin") {
  // The name and password are fields that Login reads, so they are set before it; Connect has to
  // come before Login.
  session.RemoteUser = user;
  session.RemotePassword = "pw";
  session.Connect();
  session.Login();
}

TEST(RemoteConnectionTest, ConnectSendsTheClientAndReadsTheServerByVersion) {
  // The two versions lie on either side of the point where the connect reply gained one more
  // integer.
  for (int64_t version : {42200, 42300}) {
    // The script runs once for each connection, on the peer's side. What it returns decides
    // whether the peer waits for another connection: true means go on, false means stop.
    TScriptedPeer peer([version](TPeerConnection& c) {
      if (c.Next(true) != REQUEST_CONNECTPARAMS) return false;
      c.Note("version " + std::to_string(c.in.ReadInt64()));
      c.Note("encrypted " + std::to_string(c.in.ReadByte()));
      c.Note("name " + c.in.ReadText());
      // The value is not checked but has to be read, because the fields have no names and the next
      // read would otherwise return this one.
      c.in.ReadInt32();
      // What the client speaks beyond the version, which older servers skip.
      c.Note("features " + std::to_string(c.in.ReadInt32()));
      c.Note(c.in.AtEnd() ? "end" : "more");
      c.Reply(
          0,
          [&](TFrameWriter& w) {
            w.WriteInt32(41);
            w.WriteInt64(version);
            if (version >= 42300) w.WriteInt32(3);
            w.WriteText("Server     ");
          },
          true);
      // Next gives -1 once the client has gone, so this line waits for the disconnect; the "&&
      // false" makes the script end the peer whatever came.
      return c.Next() == -1 && false;
    });
    TDataSession* session = MakeRemoteSession(peer);
    SessionGuard guard{session};
    session->Connect();
    EXPECT_TRUE(session->Connected());
    EXPECT_EQ(session->RemoteSessionID(), 41);
    EXPECT_EQ(session->ServerVersion(), version);
    // From 42200 the extra integer is absent and must read as 0. Expecting it there would take
    // bytes of the server's name instead.
    EXPECT_EQ(session->ServerExtra(), version >= 42300 ? 3 : 0);
    session->Disconnect();
    const auto notes = peer.Finish();
    EXPECT_TRUE(Contains(notes, "version 42600"));
    EXPECT_TRUE(Contains(notes, "encrypted 0"));
    // The client names itself by the computer's name directly followed by the process number, so
    // two programs on one machine differ.
    EXPECT_TRUE(
        Contains(notes, "name " + GetComputerNameText() + std::to_string(CurrentProcessID())));
    EXPECT_TRUE(Contains(notes, "features " + std::to_string(kClientFeatures)));
    EXPECT_TRUE(Contains(notes, "end"));
  }
}

TEST(RemoteConnectionTest, RefusalsDisconnectAndRaiseTheServersCode) {
  // The refusal arrives as the reply code of the connect request itself, before any login.
  for (uint16_t refusal : {11286, 11277, 11282, 11283}) {
    TScriptedPeer peer([refusal](TPeerConnection& c) {
      if (!c.Expect(REQUEST_CONNECTPARAMS, true)) return false;
      c.Reply(
          refusal, [](TFrameWriter& w) { WriteErrorReply(w, {}, kEngineVersionNumber); }, true);
      return false;
    });
    TDataSession* session = MakeRemoteSession(peer);
    SessionGuard guard{session};
    // The code must reach the caller unchanged, and the half-made connection must be closed, as
    // the next line checks.
    EXPECT_EQ(CodeOf([&] { session->Connect(); }), refusal);
    EXPECT_FALSE(session->Connected());
    peer.Finish();
  }
}

TEST(RemoteConnectionTest, NothingListeningIs11280NamingTheAddress) {
  int port = 0;
  {
    // Listens just long enough to be given a port. It is destroyed at the end of the block, which
    // leaves a port number on which nothing answers.
    TScriptedPeer peer([](TPeerConnection&) { return false; });
    port = peer.Port();
  }
  TDataSession* session = CreateSession(Engine());
  SessionGuard guard{session};
  // Set up by hand, since there is no running peer to hand to MakeRemoteSession.
  session->SetSessionType(stRemote);
  session->RemotePort = port;
  try {
    session->Connect();
    FAIL();
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 11280u);
    EXPECT_NE(std::string(e.what()).find(
                  "A connection to the database server at '127.0.0.1' cannot be established"),
              std::string::npos);
  }
  EXPECT_FALSE(session->Connected());
}

// The login block: length byte, user, length byte, password, zeros up to 8;
// enciphered with the connection's key even on a plain connection.
TEST(RemoteConnectionTest, LoginBlockIsEncipheredAndRefusalsEndAfterThree) {
  TScriptedPeer peer([](TPeerConnection& c) {
    if (!c.Accept()) return false;
    for (;;) {
      const int code = c.Next();
      // Reached when a client leaves. Connections are numbered from 0, so the peer goes on after
      // 0, 1 and 2 and stops after the fourth, one for each block below.
      if (code != REQUEST_LOGIN) return c.index < 3;
      const int32_t length = c.in.ReadInt32();
      std::string block(c.in.ReadItem());
      // The connection is not encrypted, so the key is the MD5 digest of the engine's default
      // encryption password; the client must have used the same one.
      const TMD5Digest key = MD5DigestOfString(Engine().DefaultEncryptionPassword);
      TCipherContext cipher = Engine().CryptoInit(key.data(), key.size());
      Engine().DecryptBuffer(cipher, reinterpret_cast<uint8_t*>(block.data()), block.size());
      // For Admin and 1234567 the block starts with 5, the name takes bytes 1 to 5, the second
      // length is byte 6 and the password starts at byte 7. The casts keep a length above 127 from
      // turning negative where char is signed.
      const std::string user = block.substr(1, static_cast<uint8_t>(block[0]));
      const std::string password =
          block.substr(2 + user.size(), static_cast<uint8_t>(block[1 + user.size()]));
      c.Note("login " + std::to_string(length) + " " + user + " " + password);
      // The same body is written for both outcomes; the code in front decides whether it counts as
      // an error.
      c.Reply(password == "letmein" ? 0 : MOVARI_REMOTEINVLOGIN,
              [&](TFrameWriter& w) { WriteErrorReply(w, {}, kEngineVersionNumber); });
    }
  });
  // Wrong password, no hook: one attempt.
  {
    TDataSession* session = MakeRemoteSession(peer);
    SessionGuard guard{session};
    session->RemoteUser = "Admin";
    session->RemotePassword = "1234567";
    session->Connect();
    // With no hook to supply other credentials a second try would be pointless, so the first
    // refusal ends the connection.
    EXPECT_EQ(CodeOf([&] { session->Login(); }), 11287);
    EXPECT_FALSE(session->Connected());
    EXPECT_FALSE(session->LoggedIn());
  }
  // A hook that keeps answering wrong names: three attempts.
  {
    TDataSession* session = MakeRemoteSession(peer);
    SessionGuard guard{session};
    int asked = 0;
    // The hook changes the name and password through its references. It gives the same wrong
    // answer each time, so the session's own limit of three has to end the loop.
    session->OnRemoteLogin = [&](TDataSession&, std::string& user, std::string& password,
                                 bool& proceed) {
      ++asked;
      user = "Clerk";
      password = "wrong";
      proceed = true;
    };
    session->Connect();
    EXPECT_EQ(CodeOf([&] { session->Login(); }), 11287);
    EXPECT_EQ(asked, 3);
  }
  // A hook that gives up.
  {
    TDataSession* session = MakeRemoteSession(peer);
    SessionGuard guard{session};
    // Declining means no login request is sent at all, which the count of notes below confirms.
    session->OnRemoteLogin = [](TDataSession&, std::string&, std::string&, bool& proceed) {
      proceed = false;
    };
    session->Connect();
    EXPECT_EQ(CodeOf([&] { session->Login(); }), 11287);
  }
  // The right password.
  {
    TDataSession* session = MakeRemoteSession(peer);
    SessionGuard guard{session};
    session->RemoteUser = "Admin";
    session->RemotePassword = "letmein";
    session->Connect();
    session->Login();
    EXPECT_TRUE(session->LoggedIn());
  }
  const auto notes = peer.Finish();
  // One wrong password, three wrong answers from the hook, none from the hook that gave up, and
  // one success: 1 + 3 + 0 + 1 = 5.
  ASSERT_EQ(notes.size(), 5u);
  EXPECT_EQ(notes[0], "login 16 Admin 1234567");  // 1+5+1+7 = 14, rounded to 16
  EXPECT_EQ(std::count(notes.begin(), notes.end(), "login 16 Clerk wrong"), 3);
  EXPECT_EQ(notes[4], "login 16 Admin letmein");
}

TEST(RemoteConnectionTest, SessionParametersAreSentAndResentBySetters) {
  TScriptedPeer peer([](TPeerConnection& c) {
    if (!c.Accept() || !c.AcceptLogin()) return false;
    while (c.Next() == REQUEST_SESSIONPARAMS) {
      // Writes each item as its size and its bytes in decimal, so both the width of a parameter
      // and its byte order can be compared.
      std::string items;
      while (!c.in.AtEnd()) {
        const std::string_view item = c.in.ReadItem();
        items += std::to_string(item.size()) + ":";
        for (unsigned char b : item) items += std::to_string(b) + ".";
        items += " ";
      }
      c.Note(items);
      c.Reply(0);
    }
    return false;
  });
  TDataSession* session = MakeRemoteSession(peer);
  SessionGuard guard{session};
  // The value is kept all the same: it appears as the third item, 7, once the parameters are sent.
  session->SetLockRetryCount(7);  // not logged in: nothing is sent
  LogIn(*session);
  session->SendSessionParams();
  session->SetLockWaitTime(300);
  session->Disconnect();
  const auto notes = peer.Finish();
  ASSERT_EQ(notes.size(), 2u);
  // Three bytes, u16, byte, u16.
  EXPECT_EQ(notes[0], "1:0. 1:0. 1:7. 2:100.0. 1:0. 2:20.0. ");
  // One changed setting sends the whole block again. The wait time 300 is 1 * 256 + 44, low byte
  // first, so it reads 44.1.
  EXPECT_EQ(notes[1], "1:0. 1:0. 1:7. 2:44.1. 1:0. 2:20.0. ");
}

// Directory requests carry the handle first; items depend on the server.
TEST(RemoteConnectionTest, DirectoryRequestsFollowTheServerVersion) {
  // One version is older and one newer than 41700, the version from which the requests carry extra
  // items.
  for (int64_t version : {40500, 42600}) {
    TScriptedPeer peer([version](TPeerConnection& c) {
      if (!c.Accept(version) || !c.AcceptLogin()) return false;
      for (;;) {
        const int code = c.Next();
        if (code < 0) return false;
        c.NoteRequest(code);
        // Requests not named here get an empty successful reply.
        c.Reply(0, [&](TFrameWriter& w) {
          if (code == REQUEST_OPENDATADIR) {
            w.WriteInt32(9);
            w.WriteByte(0);
          } else if (code == REQUEST_GETTABLENAMES) {
            w.WriteInt32(2);
            w.WriteText("Customer");
            w.WriteText("Vendor");
          } else if (code == REQUEST_TABLEEXISTS) {
            w.WriteByte(1);
          }
        });
      }
    });
    TDataSession* session = MakeRemoteSession(peer);
    SessionGuard guard{session};
    LogIn(*session);
    TDataDirectory* directory = session->OpenDirectory("Books", "", false, false, true);
    EXPECT_EQ(directory->RemoteHandle, 9);
    std::vector<std::string> names;
    directory->GetTableNames(names, false);
    EXPECT_EQ(names, (std::vector<std::string>{"Customer", "Vendor"}));
    EXPECT_TRUE(directory->TableExists("Customer.DAT", false, false));
    const std::vector<std::string> tables{"Customer"};
    directory->StartTransaction(false, &tables);
    directory->CommitTransaction(true, true, false);
    session->AddPassword("tablepw");
    EXPECT_TRUE(session->ActivePasswords().empty());  // the server keeps them
    session->CloseDirectory(directory, false);
    session->Disconnect();
    const auto notes = peer.Finish();
    const bool new_server = version >= 41700;
    // The numbers are the sizes of the items sent: 5 for "Books", 4 for the handle, 12 for
    // "Customer.DAT" and 7 for "tablepw". A newer server also gets one byte when opening, and when
    // starting a transaction a four-byte item and the table's 8-byte name; an older one gets
    // neither, so it locks without the list.
    const std::vector<std::string> expected{
        new_server ? "REQUEST_OPENDATADIR: 5 1" : "REQUEST_OPENDATADIR: 5",
        "REQUEST_GETTABLENAMES: 4",
        "REQUEST_TABLEEXISTS: 4 12",
        new_server ? "REQUEST_STARTTRANS: 4 4 8" : "REQUEST_STARTTRANS: 4",
        "REQUEST_COMMITTRANS: 4 1 1",
        "REQUEST_ADDPASSWORD: 7",
        "REQUEST_CLOSEDATADIR: 4",
    };
    EXPECT_EQ(notes, expected);
  }
}

// A server that speaks it has a transaction's start go with the next
// request, in the same write and answered once; the start's error comes as
// that request's. Others get the start on its own, as before.
TEST(RemoteConnectionTest, AStartGoesWithTheNextRequestWhereTheServerSpeaksIt) {
  // The client calls are the same in both rounds. What differs is the feature the server reports,
  // so the caller need not know which way the start travels.
  for (const bool rides : {false, true}) {
    TScriptedPeer peer([rides](TPeerConnection& c) {
      if (!c.Expect(REQUEST_CONNECTPARAMS, true)) return false;
      c.Reply(
          0,
          [&](TFrameWriter& w) {
            w.WriteInt32(77);
            w.WriteInt64(kEngineVersionNumber);
            w.WriteInt32(3);
            w.WriteText("Server     ");
            // Sent after the server's name, as the last item of the connect reply. With 0 the
            // client has to send the start as a request of its own and wait for its answer.
            w.WriteInt32(rides ? kFeatureStartRides : 0);
          },
          true);
      if (!c.AcceptLogin()) return false;
      // Counts across the whole connection: the first request for names succeeds and the second,
      // in the third transaction, is the one that fails.
      int names_asked = 0;
      for (;;) {
        const int code = c.Next();
        if (code < 0) return false;
        c.NoteRequest(code);
        // A start that rides has no reply of its own.
        if (code == REQUEST_STARTTRANS && rides) continue;
        // The second table-names request stands for one whose start failed.
        if (code == REQUEST_GETTABLENAMES && ++names_asked == 2) {
          c.Reply(MOVARI_TRANSLOCK,
                  [](TFrameWriter& w) { WriteErrorReply(w, {}, kEngineVersionNumber); });
          continue;
        }
        c.Reply(0, [&](TFrameWriter& w) {
          if (code == REQUEST_OPENDATADIR) {
            w.WriteInt32(9);
            w.WriteByte(0);
          } else if (code == REQUEST_GETTABLENAMES) {
            w.WriteInt32(0);
          }
        });
      }
    });
    TDataSession* session = MakeRemoteSession(peer);
    SessionGuard guard{session};
    LogIn(*session);
    EXPECT_EQ(session->ServerFeatures() & kFeatureStartRides, rides ? kFeatureStartRides : 0);
    TDataDirectory* directory = session->OpenDirectory("Books", "", false, false, true);
    const std::vector<std::string> tables{"Customer"};
    std::vector<std::string> names;
    // Started, then a request; started, then committed at once.
    directory->StartTransaction(false, &tables);
    // The first request after the start, so with a riding start this is what carries it to the
    // server.
    directory->GetTableNames(names, false);
    // Committing right after a start still sends both requests; a start that is waiting to ride
    // must not be lost because nothing came between.
    directory->CommitTransaction(true, true, false);
    directory->StartTransaction(false, &tables);
    directory->CommitTransaction(true, true, false);
    // A failed start is heard at the request it rode with.
    directory->StartTransaction(false, &tables);
    // The script fails this request in both rounds. With a riding start there is no earlier reply
    // in which the caller could have heard of the failure.
    EXPECT_EQ(CodeOf([&] { directory->GetTableNames(names, false); }), MOVARI_TRANSLOCK);
    directory->RollbackTransaction(false);
    session->CloseDirectory(directory, false);
    session->Disconnect();
    const auto notes = peer.Finish();
    // A start that rides carries one more item of one byte, which lets the server know that no
    // separate reply is expected.
    const std::string start = rides ? "REQUEST_STARTTRANS: 4 4 8 1" : "REQUEST_STARTTRANS: 4 4 8";
    const std::vector<std::string> expected{"REQUEST_OPENDATADIR: 5 1",
                                            start,
                                            "REQUEST_GETTABLENAMES: 4",
                                            "REQUEST_COMMITTRANS: 4 1 1",
                                            start,
                                            "REQUEST_COMMITTRANS: 4 1 1",
                                            start,
                                            "REQUEST_GETTABLENAMES: 4",
                                            "REQUEST_ROLLBACKTRANS: 4",
                                            "REQUEST_CLOSEDATADIR: 4"};
    EXPECT_EQ(notes, expected) << (rides ? "rides" : "alone");
  }
}

TEST(RemoteConnectionTest, ServerErrorRepliesAreRaisedWithTheirNames) {
  TScriptedPeer peer([](TPeerConnection& c) {
    if (!c.Accept() || !c.AcceptLogin() || !c.Expect(REQUEST_GETDBNAMES)) return false;
    c.Reply(11288, [](TFrameWriter& w) {
      WriteErrorReply(w, ErrorContext{.user_name = "Clerk", .database_name = "Books"},
                      kEngineVersionNumber);
    });
    return c.Next() == -1 && false;
  });
  TDataSession* session = MakeRemoteSession(peer);
  SessionGuard guard{session};
  LogIn(*session, "Clerk");
  std::vector<std::string> names;
  try {
    session->GetDatabaseNames(names);
    FAIL();
  } catch (const EMOVARIEngineError& e) {
    EXPECT_EQ(e.ErrorCode, 11288u);
    EXPECT_EQ(e.ErrorUserName, "Clerk");
    EXPECT_EQ(e.ErrorDatabaseName, "Books");
    // The script supplies only the user and database names; the error must also name the server
    // that the session was connected to.
    EXPECT_EQ(e.ErrorRemoteName, "127.0.0.1");
  }
  session->Disconnect();
  peer.Finish();
}

// A reading request lost once is sent again after a reconnection under the
// same session; lost twice, the caller gets 11276. A writing request that
// went out whole is never sent again.
TEST(RemoteConnectionTest, OneReconnectionAndNoSecondWrite) {
  TScriptedPeer peer([](TPeerConnection& c) {
    // Only the first connection logs in. Later ones are reconnections, which the server accepts
    // for the existing session without a new login.
    if (c.index == 0) {
      if (!c.Accept() || !c.AcceptLogin()) return false;
    } else if (!c.AcceptReconnect()) {
      return false;
    }
    for (;;) {
      const int code = c.Next();
      if (code < 0) return c.index < 6;
      c.Note(std::string(RequestName(static_cast<uint16_t>(code))) + " on " +
             std::to_string(c.index));
      // Connection 0 drops the first request; 1 answers it; 2 and 3 drop
      // everything; 4 answers; 5 drops.
      if (c.index == 0 || c.index == 2 || c.index == 3 || c.index == 5) return true;
      c.Reply(0, [&](TFrameWriter& w) {
        if (code == REQUEST_GETDBNAMES) w.WriteInt32(0);
      });
    }
  });
  TDataSession* session = MakeRemoteSession(peer);
  SessionGuard guard{session};
  LogIn(*session);
  std::vector<std::string> names;
  session->GetDatabaseNames(names);                                     // 0 drops, 1 answers
  // Connection 1 would go on answering, so it is closed here to make the next request start on
  // connection 2, which drops it.
  session->Disconnect();                                                // (to connection 2)
  EXPECT_EQ(CodeOf([&] { session->GetDatabaseNames(names); }), 11276);  // 2 and 3 drop
  TDataDirectory* directory = session->OpenDirectory("Books", "", false, true, false);
  // Given by hand because the directory was not opened on the server; the list of notes below
  // holds no open request.
  directory->RemoteHandle = 5;
  EXPECT_EQ(CodeOf([&] { directory->StartTransaction(false); }), 0);  // 4 answers
  session->Disconnect();
  // Connection 5 reads the commit and drops. The commit may have taken effect, so the client
  // reports the loss instead of risking a second one.
  EXPECT_EQ(CodeOf([&] { directory->CommitTransaction(true, true, false); }), 11276);
  EXPECT_TRUE(session->Connected());  // reconnected for what follows
  session->Disconnect();
  const auto notes = peer.Finish();
  // The reading request appears twice around a lost connection, on 0 and 1 and again on 2 and 3,
  // while the commit appears once. The last reconnection has no request after it, because it
  // serves only what follows.
  const std::vector<std::string> expected{
      "REQUEST_GETDBNAMES on 0", "reconnect 77", "REQUEST_GETDBNAMES on 1",  "reconnect 77",
      "REQUEST_GETDBNAMES on 2", "reconnect 77", "REQUEST_GETDBNAMES on 3",  "reconnect 77",
      "REQUEST_STARTTRANS on 4", "reconnect 77", "REQUEST_COMMITTRANS on 5", "reconnect 77"};
  EXPECT_EQ(notes, expected);
}

TEST(RemoteConnectionTest, TimeOutAndReconnectHooks) {
  TScriptedPeer peer([](TPeerConnection& c) {
    if (c.index == 0 && (!c.Accept() || !c.AcceptLogin())) return false;
    if (c.index > 0 && !c.AcceptReconnect()) return false;
    // Never answers; waits for the client to go.
    while (c.Next() >= 0) {
    }
    // Keeps the peer open for as many reconnections as the calls below need.
    return true;
  });
  TDataSession* session = MakeRemoteSession(peer, 300);
  SessionGuard guard{session};
  LogIn(*session);
  std::vector<std::string> names;
  // Declining to stay connected is a silent abort.
  int asked = 0;
  // The first time-out is answered with stay, as 1 < 2, and the second with leave, as 2 < 2 is
  // false. Two questions therefore show that staying really resumed the wait.
  session->OnRemoteTimeout = [&](TDataSession&, bool& stay) { stay = ++asked < 2; };
  EXPECT_THROW(session->GetDatabaseNames(names), EAbort);
  EXPECT_EQ(asked, 2);
  EXPECT_FALSE(session->Connected());
  // No hook: lost, reconnected and resent once, then 11276.
  session->OnRemoteTimeout = nullptr;
  EXPECT_EQ(CodeOf([&] { session->GetDatabaseNames(names); }), 11276);
  // A declining reconnect hook aborts silently, and stays declined.
  session->Disconnect();
  int reconnect_asked = 0;
  session->OnRemoteReconnect = [&](TDataSession&, bool& proceed, bool& stop_asking) {
    ++reconnect_asked;
    proceed = false;
    stop_asking = true;
  };
  // The first call asks the hook and is declined. The second must abort from the remembered
  // answer, which is why the count below stays at 1.
  EXPECT_THROW(session->GetDatabaseNames(names), EAbort);
  EXPECT_THROW(session->GetDatabaseNames(names), EAbort);
  EXPECT_EQ(reconnect_asked, 1);
}

TEST(RemoteConnectionTest, BrokenFramesAreALostConnection) {
  enum Fault { kAbsurdLength, kStallHalfWay, kForeignDigest };
  // The first fault concerns the length in the header, the second a frame that ends too early, and
  // the third the leading bytes of the frame.
  for (Fault fault : {kAbsurdLength, kStallHalfWay, kForeignDigest}) {
    SCOPED_TRACE(fault);
    TScriptedPeer peer([fault](TPeerConnection& c) {
      if (c.index == 0 && (!c.Accept() || !c.AcceptLogin())) return false;
      if (c.index > 0 && !c.AcceptReconnect()) return false;
      if (!c.Expect(REQUEST_GETDBNAMES)) return false;
      c.out.Begin();
      c.out.WriteInt32(0);
      c.out.Pack(Engine(), 0, 0, kEngineVersionNumber, nullptr);
      // A copy of the packed frame, so that a correct reply can be damaged in one place before it
      // is sent.
      std::vector<uint8_t> frame(c.out.Frame(), c.out.Frame() + c.out.FrameLength());
      if (fault == kAbsurdLength) {
        // Read low byte first, the four bytes make 0x7FFFFFFF, or 2'147'483'647. The client has to
        // give up on such a length instead of trying to read that much.
        frame[16] = frame[17] = frame[18] = 0xFF;
        frame[19] = 0x7F;
      } else if (fault == kForeignDigest) {
        frame[3] ^= 1;
      } else {
        // The rest never comes, so the client must stop waiting by itself.
        frame.resize(frame.size() / 2);
      }
      c.SendBytes(frame.data(), frame.size());
      // Holds the connection open after the bad frame; the client has to notice the fault and not
      // merely a closed socket.
      while (c.Next() >= 0) {
      }
      return c.index < 1;
    });
    TDataSession* session = MakeRemoteSession(peer, 300);
    SessionGuard guard{session};
    LogIn(*session);
    std::vector<std::string> names;
    // A reading request is sent again once, and the second connection answers with the same fault,
    // so the loss is final.
    EXPECT_EQ(CodeOf([&] { session->GetDatabaseNames(names); }), 11276);
    session->Disconnect();
    peer.Finish();
  }
}

TEST(RemoteConnectionTest, CallbacksAreAnsweredAsTheirKindSays) {
  TScriptedPeer peer([](TPeerConnection& c) {
    if (!c.Accept() || !c.AcceptLogin() || !c.Expect(REQUEST_GETDBNAMES)) return false;
    // The script sends this in place of the reply and then waits, so the client has to answer in
    // the middle of its own call and afterwards go on waiting for the real reply.
    c.Callback(kCallbackPassword);
    if (!c.Expect(REQUEST_CALLBACKRESPONSE)) return false;
    c.Note("password " + std::to_string(c.in.ReadByte()));
    // Text, percentage and the current abort value; the hook below changes that last value to
    // true, and the answer brings it back as 1.
    c.Callback(kCallbackProcedureProgress, [](TFrameWriter& w) {
      w.WriteText("Posting");
      w.WriteInt16(40);
      w.WriteByte(0);
    });
    if (!c.Expect(REQUEST_CALLBACKRESPONSE)) return false;
    c.Note("abort " + std::to_string(c.in.ReadByte()));
    c.Reply(0, [](TFrameWriter& w) { w.WriteInt32(0); });
    if (!c.Expect(REQUEST_BACKUP)) return false;
    // Backup progress and log lines need no answer.
    c.Callback(kCallbackStepProgress, [](TFrameWriter& w) {
      w.WriteText("Copying");
      w.WriteInt16(50);
    });
    c.Callback(kCallbackLog, [](TFrameWriter& w) { w.WriteText("Customer copied"); });
    // Sent straight after the two callbacks without reading anything, since the server does not
    // wait for answers to these kinds.
    c.Reply(0);
    return c.Next() == -1 && false;
  });
  TDataSession* session = MakeRemoteSession(peer);
  SessionGuard guard{session};
  session->RemoteUser = "Admin";
  session->RemotePassword = "pw";
  session->OnPassword = [](TDataSession&, bool& proceed) { proceed = true; };
  std::string procedure;
  session->OnProcedureProgress = [&](TDataSession&, std::string_view status, int percent,
                                     bool& abort) {
    procedure = std::string(status) + " " + std::to_string(percent);
    abort = true;
  };
  session->Connect();
  session->Login();
  std::vector<std::string> names;
  session->GetDatabaseNames(names);
  EXPECT_EQ(procedure, "Posting 40");
  TDataDirectory* directory = session->OpenDirectory("Books", "", false, true, false);
  std::vector<std::string> seen;
  directory->OnProgress = [&](std::string_view step, int percent) {
    seen.push_back(std::string(step) + " " + std::to_string(percent));
  };
  directory->OnLog = [&](std::string_view text) { seen.push_back(std::string(text)); };
  {
    TRemoteCall call(*session, REQUEST_BACKUP);
    call.Out().WriteInt32(directory->RemoteHandle);
    // Supplies the handlers for callbacks that arrive during this call; through them the step and
    // log texts reach the directory's OnProgress and OnLog.
    call.Send(directory->ProgressCallbacks());
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"Copying 50", "Customer copied"}));
  session->Disconnect();
  const auto notes = peer.Finish();
  EXPECT_EQ(notes, (std::vector<std::string>{"password 1", "abort 1"}));
}

// A callback of a kind the caller does not know ends the call with the
// callback's code: nothing is answered, the request is not sent again, and
// the next call connects afresh.
TEST(RemoteConnectionTest, AnUnknownCallbackKindEndsTheCallWithItsCode) {
  TScriptedPeer peer([](TPeerConnection& c) {
    if (c.index == 0 && (!c.Accept() || !c.AcceptLogin())) return false;
    if (c.index > 0 && !c.AcceptReconnect()) return false;
    // The first connection sends the unknown kind, and the second serves the call made after the
    // failure.
    if (c.index == 0) {
      if (!c.Expect(REQUEST_BACKUP)) return false;
      c.Callback(42);
      // The client must close the connection without a word, because the server is still waiting
      // for an answer the client cannot give.
      c.Note(c.Next() == -1 ? "closed" : "answered");
      return true;
    }
    if (!c.Expect(REQUEST_GETDBNAMES)) return false;
    c.Note("names");
    c.Reply(0, [](TFrameWriter& w) { w.WriteInt32(0); });
    return c.Next() == -1 && false;
  });
  TDataSession* session = MakeRemoteSession(peer);
  SessionGuard guard{session};
  session->RemoteUser = "Admin";
  session->RemotePassword = "pw";
  session->Connect();
  session->Login();
  TDataDirectory* directory = session->OpenDirectory("Books", "", false, true, false);
  // Callbacks that belong to no known handler surface here as 11284 and not as a lost connection,
  // which would be 11276.
  EXPECT_EQ(CodeOf([&] {
              TRemoteCall call(*session, REQUEST_BACKUP);
              call.Out().WriteInt32(directory->RemoteHandle);
              call.Send(directory->ProgressCallbacks());
            }),
            11284);
  std::vector<std::string> names;
  session->GetDatabaseNames(names);
  session->Disconnect();
  // No second backup request appears after the reconnection: connection 1 expects the names
  // request first, and "names" is noted only if that is what came.
  EXPECT_EQ(peer.Finish(), (std::vector<std::string>{"closed", "reconnect 77", "names"}));
}

// Trace records name each request and never carry a password.
TEST(RemoteConnectionTest, TraceRecordsNameRequestsAndHoldNoPassword) {
  TScriptedPeer peer([](TPeerConnection& c) {
    if (!c.Accept() || !c.AcceptLogin() || !c.Expect(REQUEST_ADDPASSWORD)) return false;
    c.Reply(0);
    return c.Next() == -1 && false;
  });
  TDataSession* session = MakeRemoteSession(peer);
  SessionGuard guard{session};
  session->RemoteUser = "Admin";
  session->RemotePassword = "Sesame77";
  // Switched on before Connect, so that the connecting and the login are recorded as well.
  session->RemoteTrace = true;
  std::vector<TTraceRecord> records;
  session->OnRemoteTrace = [&](TDataSession&, TTraceRecord record) {
    records.push_back(std::move(record));
  };
  session->Connect();
  session->Login();
  session->AddPassword("TablePw9");
  session->Disconnect();
  peer.Finish();
  std::vector<std::string> kinds;
  for (const TTraceRecord& r : records) {
    // A request's record carries one name and a reply's the other, so joining them gives one
    // readable text for either; the records for the connection itself carry neither.
    kinds.push_back(std::to_string(r.Kind) + " " + r.RequestName + r.ReplyName);
    // Looks through the text fields of each record for both passwords, the one used at login and
    // the one for a table.
    for (const std::string* text :
         {&r.Host, &r.Address, &r.Service, &r.User, &r.RequestName, &r.ReplyName}) {
      EXPECT_EQ(text->find("Sesame77"), std::string::npos);
      EXPECT_EQ(text->find("TablePw9"), std::string::npos);
    }
  }
  // The connection opens with kind 0 and closes with kind 2. Between them each request, kind 3, is
  // followed directly by its reply, kind 4.
  const std::vector<std::string> expected{"0 ",
                                          "3 REQUEST_CONNECTPARAMS",
                                          "4 MOVARI_NONE",
                                          "3 REQUEST_LOGIN",
                                          "4 MOVARI_NONE",
                                          "3 REQUEST_ADDPASSWORD",
                                          "4 MOVARI_NONE",
                                          "2 "};
  EXPECT_EQ(kinds, expected);
  EXPECT_EQ(records[0].Port, session->RemotePort);
}

// The ping thread sends its frames under the session lock, so they never
// split a request; it raises no progress events.
TEST(RemoteConnectionTest, PingsNeverInterleaveWithRequests) {
  TScriptedPeer peer([](TPeerConnection& c) {
    if (!c.Accept() || !c.AcceptLogin()) return false;
    int pings = 0;
    for (;;) {
      const int code = c.Next();
      if (code < 0 || code == REQUEST_LOGOUT) break;
      // Pings get no reply. Answering one would put an extra frame in front of the reply that a
      // request is waiting for.
      if (code == REQUEST_PING) {
        ++pings;
        continue;
      }
      // A ping written into the middle of a request would make the next code unreadable as a known
      // request; the note then breaks the comparison at the end.
      if (code != REQUEST_GETDBNAMES) {
        c.Note("unexpected");
        break;
      }
      c.Reply(0, [](TFrameWriter& w) { w.WriteInt32(0); });
    }
    c.Note(pings > 0 ? "pinged" : "no ping");
    return false;
  });
  TDataSession* session = MakeRemoteSession(peer);
  SessionGuard guard{session};
  session->RemoteUser = "Admin";
  session->RemotePassword = "pw";
  session->RemoteTimeoutUnitMs = 20;  // a ping every 20 ms
  session->RemotePingInterval = 1;
  session->RemotePing = true;
  session->RemoteTimeout = 50;
  int progress_events = 0;
  // A plain int is enough because the ping thread raises no progress events, so only the test's
  // own thread changes it.
  session->OnSendProgress = [&](TDataSession&, int64_t, int) { ++progress_events; };
  session->Connect();
  session->Login();
  // Connecting and logging in raise events too, so the count is taken from here.
  const int after_login = progress_events;
  std::vector<std::string> names;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(300);
  int requests = 0;
  while (std::chrono::steady_clock::now() < end) {
    session->GetDatabaseNames(names);
    ++requests;
    // The pause between requests is shorter than the ping interval, so over 300 ms pings fall both
    // between requests and close to them.
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
  }
  session->Logout();
  EXPECT_FALSE(session->LoggedIn());
  // Two events (0 and 100) per request; the pings and the logout's frame add
  // their own only for the logout.
  EXPECT_EQ(progress_events - after_login, 2 * requests + 2);
  EXPECT_EQ(peer.Finish(), (std::vector<std::string>{"pinged"}));
}

// With encryption on, every frame after connect is enciphered with the key
// made from the encryption password; compression asked by the client is
// answered at the same level.
TEST(RemoteConnectionTest, EncryptedAndCompressedExchanges) {
  TScriptedPeer peer([](TPeerConnection& c) {
    // Made from the same password the client is given below; with any other the peer could not
    // read the login.
    const TMD5Digest key = MD5DigestOfString("Vault 77");
    TCipherContext cipher = Engine().CryptoInit(key.data(), key.size());
    // The connect exchange runs before the cipher is set, so both sides can read it; it tells the
    // server whether encryption follows.
    if (c.Next(true) != REQUEST_CONNECTPARAMS) return false;
    c.in.ReadInt64();
    c.Note("encrypted " + std::to_string(c.in.ReadByte()));
    c.Reply(
        0,
        [](TFrameWriter& w) {
          w.WriteInt32(5);
          w.WriteInt64(kEngineVersionNumber);
          w.WriteInt32(3);
          w.WriteText("Server     ");
        },
        true);
    // From here on the peer deciphers what it reads and enciphers its replies, starting with the
    // login.
    c.cipher = &cipher;
    if (!c.AcceptLogin() || !c.Expect(REQUEST_GETDBNAMES)) return false;
    c.Note("asked level " + std::to_string(AskedCompressionLevel(c.in.CompressionByte())));
    // Built by hand and not through Reply, so that the compression level can be given and the
    // packed frame looked at before it is sent. The 300 similar names make a body that shrinks
    // well.
    c.out.Begin();
    c.out.WriteInt32(300);
    for (int i = 0; i < 300; ++i) c.out.WriteText("Database " + std::to_string(i));
    c.out.Pack(Engine(), 0, 6, kEngineVersionNumber, &cipher);
    c.Note(FrameCompressed(c.out.Frame()[20]) ? "compressed" : "plain");
    TransmitFrame(c.socket, c.out.Frame(), c.out.FrameLength(), 100, {});
    return c.Next() == -1 && false;
  });
  TDataSession* session = MakeRemoteSession(peer);
  SessionGuard guard{session};
  // Both settings come before LogIn, since Connect already announces the encryption.
  session->SetRemoteEncryption(true);
  session->SetRemoteEncryptionPassword("Vault 77");
  session->RemoteCompression = 6;
  LogIn(*session);
  std::vector<std::string> names;
  session->GetDatabaseNames(names);
  // Stops the test if the count is wrong, because the next line reads entry 299.
  ASSERT_EQ(names.size(), 300u);
  EXPECT_EQ(names[299], "Database 299");
  session->Disconnect();
  EXPECT_EQ(peer.Finish(),
            (std::vector<std::string>{"encrypted 1", "asked level 6", "compressed"}));
}

}  // namespace
}  // namespace kt7
