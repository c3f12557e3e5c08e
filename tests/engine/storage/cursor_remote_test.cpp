// Remote cursors against a scripted server whose twin cursors are local
// cursors on a real table: the client's requests, the server's state and
// headers, read-ahead and record blocks travel through one layout.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/core/remote_peer.h"
#include "engine/expr/expression_image.h"
#include "engine/expr/filter_compiler.h"
#include "engine/storage/backup.h"
#include "engine/storage/cursor_filters.h"
#include "engine/storage/data_cursor.h"
#include "engine/storage/items_table_support.h"
#include "engine/storage/storage_test_support.h"

namespace kt7 {
namespace {

using test::Field;
using test::TPeerConnection;
using test::TScriptedPeer;

// Field numbers count from 1 in the table's field order. They fit the Items table as SetUp creates
// it; AlterKeepsTheFieldsByNumber puts Name first, so after its alter the ID has to be read as
// field 2, not through kID.
constexpr int kID = 1;
constexpr int kName = 2;
constexpr int kMemo = 3;

// A fixture that plays both ends of the connection. Run drives a client session against a scripted
// peer, and Serve answers the requests by calling real cursors on directory_, which the fixture
// opened itself. Serve also notes each request's name and some of its details, and Run hands those
// notes back, so a test can check both what the client cursor reports and which requests it took
// to get there.
class RemoteCursorTest : public test::StorageFolderTest {
 protected:
  void SetUp() override {
    MakeFolder("kt7remotecursor");
    Tune(engine_, session_);
    OpenDirectory();
    // The numbers in the tests rest on this table: 25 records with IDs 1 to 25, names such as
    // "item 7", one secondary index and a ten-byte memo in the first record. With another count,
    // results such as the 5 records left after a block of 20, or record number 26 for an append,
    // would no longer hold.
    test::CreateItemsTable(directory_.get(), 25, {test::Index("ByName", {kName})}, "first memo");
  }

  // The server: its twin cursors are local cursors of the fixture's folder.
  // Requests are noted by name.
  bool Serve(TPeerConnection& c) {
    if (!c.Accept() || !c.AcceptLogin()) return false;
    // The twins of one connection by the handle the client was given. Freeing a cursor leaves its
    // entry in place, so the size never shrinks and the handles made from it do not repeat: the
    // first is 0 + 10 = 10, the next 11.
    std::map<int32_t, TDataCursor*> cursors;
    for (;;) {
      const int code = c.Next();
      if (code < 0) return false;
      // The name is noted before the request is carried out, so details noted by a branch below
      // come after it in the list. A test that compares the whole list therefore also fixes the
      // order and the number of requests.
      c.Note(std::string(RequestName(static_cast<uint16_t>(code))));
      TFrameReader& in = c.in;
      if (code == REQUEST_OPENDATADIR) {
        c.Reply(0, [](TFrameWriter& w) {
          w.WriteInt32(1);
          w.WriteByte(0);
        });
        continue;
      }
      if (code == REQUEST_CREATECURSOR) {
        TDataCursor* cursor = TDataCursor::Create(directory_.get());
        const int32_t handle = static_cast<int32_t>(cursors.size()) + 10;
        cursors[handle] = cursor;
        c.Reply(0, [&](TFrameWriter& w) { w.WriteInt32(handle); });
        continue;
      }
      if (code == REQUEST_TABLEEXISTS) {
        // Values are read by position alone, so this one has to be taken off the request to reach
        // the table name behind it. The answer comes from directory_ whatever it says.
        in.ReadInt32();
        const bool exists = directory_->TableExists(in.ReadText(), false, false);
        c.Reply(0, [&](TFrameWriter& w) { w.WriteBool(exists); });
        continue;
      }
      // Neither backup nor restore is carried out. The branch rebuilds the parameters as one line
      // of text, which the test compares with what it passed. The request for a backup has two
      // more values than the one for a restore, the description and the level, and they stand
      // between the file name and the list of tables.
      if (code == REQUEST_BACKUP || code == REQUEST_RESTORE) {
        in.ReadInt32();
        std::string line = in.ReadText();
        if (code == REQUEST_BACKUP) {
          line += " " + in.ReadText();
          line += " level " + std::to_string(in.ReadByte());
        }
        const int32_t count = in.ReadInt32();
        for (int32_t i = 0; i < count; ++i) line += " " + in.ReadText();
        line += " progress " + std::to_string(in.ReadByte());
        line += " log " + std::to_string(in.ReadByte());
        c.Note(line);
        // Both callbacks go out before the reply, while the client is still waiting for its
        // answer. They are sent whatever the progress and log values read above were, and with the
        // same texts for a restore as for a backup.
        c.Callback(kCallbackStepProgress, [](TFrameWriter& w) {
          w.WriteText("Items (data)");
          w.WriteInt16(100);
        });
        c.Callback(kCallbackLog, [](TFrameWriter& w) { w.WriteText("Backup completed"); });
        // A fixed answer: true for a backup, false for a restore. The two differ so that the test
        // can see the server's result come through and not a constant of the client's.
        c.Reply(0, [&](TFrameWriter& w) { w.WriteBool(code == REQUEST_BACKUP); });
        continue;
      }
      if (code == REQUEST_BACKUPINFO) {
        c.Reply(0, [&](TFrameWriter& w) {
          w.WriteBool(true);
          w.WriteText("Month end");
          const double time = 45000.5;
          w.WriteParam(&time, sizeof time);
          w.WriteInt32(1);
          w.WriteText("Items");
        });
        continue;
      }
      if (code == REQUEST_CLOSEDATADIR) {
        c.Reply(0);
        continue;
      }
      // Whatever gets this far is taken to begin with a cursor handle. A request without one must
      // be answered above and leave through continue, or its first value would be looked up as a
      // handle.
      TDataCursor* cursor = cursors.at(in.ReadInt32());
      // Both sizes are taken before the request runs, so they describe the table the twin had open
      // at that moment. A request that opens or creates a table must not use them for the new one;
      // the branches that do so need neither.
      const size_t size = static_cast<size_t>(cursor->GetRecordSize());
      const size_t mark = cursor->IsOpen() ? static_cast<size_t>(cursor->GetBookmarkSize()) : 0;
      // As a server does: an engine error goes back as the error reply.
      try {
        switch (code) {
          case REQUEST_OPENCURSOR:
            cursor->SetTableName(in.ReadText());
            cursor->Exclusive = in.ReadBool();
            cursor->Open();
            c.Reply(0, [&](TFrameWriter& w) {
              // Only the table's first user is sent the headers.
              const std::string no_password;
              // The count is read after Open and so includes this twin: 1 means that nobody else
              // has the table open. A further user gets just the state and the active index, and
              // the client has to take the table's definitions from what it already holds.
              if (cursor->Table()->OpenCount() <= 1)
                cursor->WriteTableHeaders(w, false, &no_password);
              cursor->WriteStateReply(w);
              w.WriteByte(static_cast<uint8_t>(cursor->GetActiveIndex()));
            });
            break;
          case REQUEST_REFRESH:
            SkipPosition(in);
            cursor->Refresh();
            c.Reply(0, [&](TFrameWriter& w) { cursor->WriteStateReply(w); });
            break;
          case REQUEST_SETTOCURSOR: {
            SkipPosition(in);
            // The second cursor is named by its handle behind the position, and is looked up in
            // the same map as the first. Both cursors must therefore belong to this connection.
            TDataCursor* other = cursors.at(in.ReadInt32());
            cursor->SetToCursor(*other);
            c.Reply(0, [&](TFrameWriter& w) { cursor->WriteStateReply(w); });
            break;
          }
          case REQUEST_UNLOCKRECORD:
            SkipPosition(in);
            cursor->UnlockRecord(in.ReadInt32());
            c.Reply(0);
            break;
          case REQUEST_CANCELRECORD:
            cursor->CancelRecord();
            c.Reply(0);
            break;
          case REQUEST_FLUSHOSBUFFERS:
            cursor->FlushOSBuffers();
            c.Reply(0);
            break;
          case REQUEST_SETTOBEGIN:
            cursor->SetToBegin();
            c.Reply(0, [&](TFrameWriter& w) { cursor->WriteStateReply(w); });
            break;
          case REQUEST_SETINDEXNAME:
            SkipPosition(in);
            cursor->SetIndexName(in.ReadText());
            c.Reply(0, [&](TFrameWriter& w) { cursor->WriteStateReply(w); });
            break;
          case REQUEST_SETTORECNO:
            // The record number is the first value after the handle. The request says where to go
            // and has no position before it, so a SkipPosition here would swallow the number.
            cursor->SetToRecordNumber(in.ReadInt32());
            c.Reply(0, [&](TFrameWriter& w) { cursor->WriteStateReply(w); });
            break;
          case REQUEST_SETTOBOOKMARK: {
            const std::string bookmark(in.ReadItem());
            const bool nearest = in.ReadBool();
            const bool skip = in.ReadBool();
            const bool found = cursor->SetToBookmark(
                std::span(reinterpret_cast<const uint8_t*>(bookmark.data()), bookmark.size()),
                nearest, skip);
            c.Reply(0, [&](TFrameWriter& w) {
              w.WriteBool(found);
              cursor->WriteStateReply(w);
            });
            break;
          }
          case REQUEST_GETCURRECORD: {
            SkipPosition(in);
            std::vector<uint8_t> record(size);
            in.ReadParam(record.data(), size);
            // The flag is read inside the argument list, which works because it is the one read in
            // the call. C++ does not fix the order in which arguments are evaluated, so where a
            // request has several values left they must be read into variables first, as the
            // bookmark branch does.
            const uint16_t result = cursor->GetCurrentRecord(record.data(), in.ReadBool());
            c.Reply(0, [&](TFrameWriter& w) {
              // Result, state, then the record. The record's bytes are written even if the read
              // failed, so the reply has one length and the client can take it apart without
              // looking at the result first.
              w.WriteInt16(static_cast<int16_t>(result));
              cursor->WriteStateReply(w);
              w.WriteParam(record.data(), size);
            });
            break;
          }
          case REQUEST_APPENDRECORD:
          case REQUEST_MODIFYRECORD:
          case REQUEST_DELETERECORD: {
            SkipPosition(in);
            std::vector<uint8_t> record(size);
            in.ReadParam(record.data(), size);
            // Append, modify and delete share one layout with two differences: a modify has the
            // unlock flag before the reposition flag, and a delete has no list of BLOBs at the
            // end. Reading either where it is not sent would shift everything behind it.
            const bool unlock = code == REQUEST_MODIFYRECORD ? in.ReadBool() : false;
            const bool reposition = in.ReadBool();
            if (code != REQUEST_DELETERECORD) {
              const int32_t blobs = in.ReadInt32();
              for (int32_t i = 0; i < blobs; ++i) {
                // The number picks one of the BLOBs the twin already has open, so the client must
                // have opened it through an earlier request on this cursor. The buffer is emptied
                // first; when the length is 0 no bytes follow in the request and the BLOB stays
                // empty.
                TBlobBuffer* blob = cursor->GetOpenBlob(in.ReadInt32());
                in.ReadByte();
                const int32_t length = in.ReadInt32();
                blob->Data.clear();
                if (length > 0) {
                  const std::string_view bytes = in.ReadItem();
                  blob->Data.assign(bytes.begin(), bytes.end());
                }
                // The bytes were put into the buffer directly and not through WriteBlob, so the
                // mark has to be set by hand. The append or modify further down then stores the
                // new contents along with the record.
                blob->Modified = true;
                c.Note("blob " + std::to_string(length));
              }
            }
            if (code == REQUEST_APPENDRECORD)
              cursor->AppendRecord(record.data(), reposition);
            else if (code == REQUEST_MODIFYRECORD)
              cursor->ModifyRecord(record.data(), unlock, false, reposition);
            else
              cursor->DeleteRecord(record.data(), reposition);
            c.Reply(0, [&](TFrameWriter& w) { cursor->WriteStateReply(w); });
            break;
          }
          case REQUEST_LOCKTABLE:
            cursor->LockTable();
            c.Reply(0, [&](TFrameWriter& w) { cursor->WriteStateReply(w); });
            break;
          case REQUEST_UNLOCKTABLE:
            cursor->UnlockTable();
            c.Reply(0);
            break;
          case REQUEST_LOCKSEMAPHORE:
          case REQUEST_UNLOCKSEMAPHORE: {
            const int32_t semaphore = in.ReadInt32();
            const bool done = code == REQUEST_LOCKSEMAPHORE ? cursor->LockSemaphore(semaphore)
                                                            : cursor->UnlockSemaphore(semaphore);
            c.Reply(0, [&](TFrameWriter& w) { w.WriteBool(done); });
            break;
          }
          case REQUEST_FLUSHBUFFERS:
            // The flags are not passed on to the twin. What is noted is the number of bytes still
            // unread after the handle, which lets the test check the size of the request the
            // client built.
            c.Note("flush " + std::to_string(in.Remaining()));
            c.Reply(0);
            break;
          case REQUEST_LOCATE: {
            SkipPosition(in);
            const int16_t count = in.ReadInt16();
            // The array of field numbers travels whole, 128 numbers or 256 bytes, however few are
            // in use. The count read before it says how many of them are meant: a search by name
            // alone sends count 1 and 127 unused places.
            std::array<int16_t, 128> numbers{};
            in.ReadParam(numbers.data(), sizeof numbers);
            std::vector<uint8_t> values(size);
            in.ReadParam(values.data(), size);
            const bool case_insensitive = in.ReadBool();
            const int16_t partial = in.ReadInt16();
            const bool want = in.ReadBool();
            std::vector<uint8_t> record(size);
            const bool found = cursor->Locate(
                std::span<const int16_t>(numbers.data(), static_cast<size_t>(count)),
                want ? record.data() : nullptr, partial, case_insensitive, values.data());
            c.Reply(0, [&](TFrameWriter& w) {
              w.WriteBool(found);
              cursor->WriteStateReply(w);
              // The record is part of the reply when the client asked for it, even if nothing was
              // found. The client knows what it asked for, so it can tell whether bytes follow the
              // state.
              if (want) w.WriteParam(record.data(), size);
            });
            break;
          }
          case REQUEST_ADDEXPRFILTER: {
            const int32_t length = in.ReadInt32();
            const std::string_view image = in.ReadItem();
            TExpTokenPtr tree;
            ReadExpressionTree(reinterpret_cast<const uint8_t*>(image.data()),
                               static_cast<size_t>(length), tree);
            // The tree was rebuilt from bytes that came over the connection, so it is checked
            // before the compiler walks it. Compiling then binds it to the twin's own fields and
            // locale; the result is a second tree, while the one read here is freed at the end of
            // the branch.
            CheckExpressionTree(tree.get());
            TExpTokenPtr compiled =
                CompileFilterExpression(tree.get(), cursor, &TDataCursor::LoadColumnValue,
                                        cursor->GetLocaleID(), false, false);
            in.ReadBool();  // owns the tree
            const bool after_earlier = in.ReadBool();
            const bool estimates = in.ReadBool();
            // release() gives up the compiled tree, so from here on it belongs to the filter and
            // not to this branch. The flag about ownership in the request concerned the client's
            // tree, which is why it is read and dropped.
            TFilter* filter = cursor->AddFilter(nullptr, {}, false, false, estimates, after_earlier,
                                                nullptr, true, compiled.release());
            // Counting up before use makes the first handle 1. That leaves 0 free for "no filter",
            // which the activate, deactivate and drop branch turns into a null pointer.
            filters_[++last_filter_] = filter;
            c.Reply(0, [&](TFrameWriter& w) {
              w.WriteInt32(last_filter_);
              w.WriteByte(filter->OptimizeLevel());
            });
            break;
          }
          case REQUEST_ADDCALLBACKFILTER:
            // No filter is added to the twin, just a handle drawn from the same counter as the
            // others. Activating that handle later starts the scripted exchange of callbacks
            // below. One such handle is remembered at a time.
            callback_filter_ = ++last_filter_;
            c.Reply(0, [&](TFrameWriter& w) { w.WriteInt32(callback_filter_); });
            break;
          case REQUEST_ACTIVATEFILTER:
          case REQUEST_DEACTIVATEFILTER:
          case REQUEST_DROPFILTER: {
            SkipPosition(in);
            const int32_t handle = in.ReadInt32();
            if (handle == callback_filter_) {
              // The twin asks the client about a record, reports progress and
              // a loss of data.
              std::vector<uint8_t> record(size);
              // Going to the beginning first makes the outcome certain: the record sent is the one
              // with ID 1, KeepOdd keeps odd IDs, and the note reads "keep 1". It does move the
              // twin, and the state in the reply tells the client so.
              cursor->SetToBegin();
              cursor->GetNextRecord(record.data());
              c.Callback(kCallbackFilter, [&](TFrameWriter& w) {
                w.WriteParam(record.data(), size);
                w.WriteInt32(1);
              });
              // The filter and data-lost callbacks are questions, so the server must take the
              // client's response before it sends anything else. The progress callback between
              // them has no answer, and waiting for one there would hold up both sides.
              if (!c.Expect(REQUEST_CALLBACKRESPONSE)) return false;
              c.Note("keep " + std::to_string(c.in.ReadByte()));
              c.Callback(kCallbackProgress, [](TFrameWriter& w) { w.WriteInt16(50); });
              c.Callback(kCallbackDataLost, [](TFrameWriter& w) {
                w.WriteByte(1);
                w.WriteText("Items");
                w.WriteByte(1);
                w.WriteByte(0);
              });
              if (!c.Expect(REQUEST_CALLBACKRESPONSE)) return false;
              // The answer's bytes are noted in the order they arrive. The test's callback sets
              // stop_asking to true and proceed to false, and the note it expects is "lost 0 1",
              // so proceed travels first and stop_asking second.
              std::string answer = "lost";
              while (!c.in.AtEnd()) answer += " " + std::to_string(c.in.ReadByte());
              c.Note(answer);
            } else {
              TFilter* filter = handle == 0 ? nullptr : filters_.at(handle);
              if (code == REQUEST_ACTIVATEFILTER)
                cursor->ActivateFilter(filter);
              else if (code == REQUEST_DEACTIVATEFILTER)
                cursor->DeactivateFilter(filter);
              else
                cursor->DropFilter(filter);
            }
            c.Reply(0, [&](TFrameWriter& w) {
              // An activation's reply has the seconds ahead of the state; the replies to
              // deactivate and drop begin with the state at once. The value is fixed, so that the
              // test can compare LastFilterSeconds with exactly 0.25.
              if (code == REQUEST_ACTIVATEFILTER) {
                const double seconds = 0.25;
                w.WriteParam(&seconds, sizeof seconds);
              }
              cursor->WriteStateReply(w);
            });
            break;
          }
          case REQUEST_CLONECURRECORD: {
            SkipPosition(in);
            std::vector<uint8_t> record(size);
            const uint16_t result = cursor->CloneCurrentRecord(record.data());
            // As a server answers: the stored BLOB references, not its buffers.
            cursor->ReleaseRecordBlobs(record.data());
            // The stored reference is copied over the memo field of the clone, DataSize + 1 bytes
            // because the field's null flag goes with its data. After a failed read there is no
            // current record to copy from, so the clone is sent as it stands.
            if (result == kReadOK) {
              const TFieldDescriptor& d = cursor->GetFieldDesc(kMemo);
              std::memcpy(record.data() + d.Offset, cursor->GetCurrentRecordData() + d.Offset,
                          static_cast<size_t>(d.DataSize) + 1);
            }
            c.Reply(0, [&](TFrameWriter& w) {
              w.WriteInt16(static_cast<int16_t>(result));
              cursor->WriteStateReply(w);
              w.WriteParam(record.data(), size);
            });
            break;
          }
          case REQUEST_TEXTINDEXPARAMS: {
            const std::vector<std::string>& words = cursor->GetTextIndexStopWords();
            c.Reply(0, [&](TFrameWriter& w) {
              w.WriteInt32(static_cast<int32_t>(words.size()));
              for (const std::string& word : words) w.WriteText(word);
              w.WriteText(CharSetToText(cursor->GetTextIndexSpaceChars()));
              w.WriteText(CharSetToText(cursor->GetTextIndexIncludeChars()));
            });
            break;
          }
          case REQUEST_CREATETABLE: {
            cursor->SetTableName(in.ReadText());
            // The request has no value for this, so the branch sets it itself, as the alter branch
            // does.
            cursor->Exclusive = true;
            TCreateTableParams params;
            in.ReadBool();  // temporary
            std::vector<std::string> words;
            ReadTableOptions(in, params, words);
            params.ReplaceExisting = in.ReadBool();
            TDefinitions definitions;
            definitions.ReadInto(in, params);
            cursor->CreateTable(params);
            // Name, number of fields, description and number of stop words. For the test's table
            // with two fields, the description "New" and the words "and" and "the" this gives
            // "created Fresh 2 New 2".
            c.Note("created " + cursor->TableName() + " " +
                   std::to_string(definitions.fields.size()) + " " + params.Description + " " +
                   std::to_string(words.size()));
            c.Reply(0);
            break;
          }
          case REQUEST_DELETETABLE:
            cursor->SetTableName(in.ReadText());
            cursor->DeleteTable();
            c.Reply(0);
            break;
          case REQUEST_RENAMETABLE: {
            cursor->SetTableName(in.ReadText());
            cursor->RenameTable(in.ReadText());
            c.Reply(0);
            break;
          }
          case REQUEST_EMPTYTABLE:
            cursor->EmptyTable();
            c.Reply(0, [&](TFrameWriter& w) { cursor->WriteStateReply(w); });
            break;
          case REQUEST_ADDSECONDARYINDEX: {
            SkipPosition(in);
            TIndexDescriptor desc{};
            in.ReadParam(&desc, sizeof desc);
            // The second option travels before the first, while AddSecondaryIndex takes them the
            // other way round. The note is in argument order: the test passes true, false and
            // finds "options 10". Exchanging these two reads would still compile and would turn
            // that into "options 01".
            const bool option2 = in.ReadBool();
            const bool option1 = in.ReadBool();
            c.Note("options " + std::to_string(option1) + std::to_string(option2));
            cursor->AddSecondaryIndex(desc, false, option1, option2);
            c.Reply(0, [&](TFrameWriter& w) { cursor->WriteStateReply(w); });
            break;
          }
          case REQUEST_DELETEINDEX:
            SkipPosition(in);
            cursor->DeleteIndex(in.ReadText());
            c.Reply(0, [&](TFrameWriter& w) { cursor->WriteStateReply(w); });
            break;
          case REQUEST_ALTERTABLE: {
            cursor->SetTableName(in.ReadText());
            cursor->Exclusive = true;
            TAlterTableParams params;
            std::vector<std::string> words;
            ReadTableOptions(in, params, words);
            params.NoBackup = in.ReadBool();
            in.ReadByte();
            in.ReadByte();
            TDefinitions definitions;
            definitions.ReadInto(in, params);
            cursor->AlterTable(params);
            c.Reply(0);
            break;
          }
          case REQUEST_OPENBLOB: {
            const int16_t field = in.ReadInt16();
            std::vector<uint8_t> record(size);
            in.ReadParam(record.data(), size);
            const uint8_t mode = in.ReadByte();
            const bool table_field = in.ReadBool();
            const int32_t length =
                cursor->OpenBlob(field, record.data(), false, table_field, false, mode);
            // The whole BLOB is read at once and sent along with the record, so that the client
            // can serve later reads without a request. The record goes back as well because
            // OpenBlob was given the twin's copy of it. The twin's BLOB stays open until it is
            // freed or its record is posted.
            std::vector<uint8_t> bytes(static_cast<size_t>(length));
            cursor->ReadBlob(field, record.data(), table_field, length, bytes.data(), 0);
            c.Reply(0, [&](TFrameWriter& w) {
              w.WriteParam(record.data(), size);
              w.WriteInt32(length);
              // An empty BLOB is sent as length 0 with nothing behind it. The write branches
              // follow the same rule for BLOBs coming the other way.
              if (length > 0) w.WriteParam(bytes.data(), bytes.size());
            });
            break;
          }
          case REQUEST_FREEBLOB: {
            const int16_t field = in.ReadInt16();
            std::vector<uint8_t> record(size);
            in.ReadParam(record.data(), size);
            cursor->FreeBlob(field, record.data(), in.ReadBool());
            c.Note("freed");
            c.Reply(0);
            break;
          }
          case REQUEST_TABLESIZE:
            c.Reply(0, [&](TFrameWriter& w) { w.WriteInt64(cursor->GetTableSize()); });
            break;
          case REQUEST_EXPORTTABLE: {
            SkipPosition(in);
            TDataCursor::TTextTransferOptions options;
            options.FileName = in.ReadText();
            options.Delimiter = static_cast<char>(in.ReadByte());
            options.Fields.resize(static_cast<size_t>(in.ReadInt16()));
            // Descriptors cross the connection as raw memory, here and in the index and table
            // definitions. That requires client and server to share one layout of the structure;
            // here both are built from the same headers.
            for (TFieldDescriptor& d : options.Fields) in.ReadParam(&d, sizeof d);
            options.DateFormat = in.ReadText();
            options.TimeFormat = in.ReadText();
            options.DecimalSeparator = static_cast<char>(in.ReadByte());
            options.HeaderLine = in.ReadBool();
            options.Progress = in.ReadBool();
            // The number of exported records goes into the notes and not into the reply, which
            // holds nothing but the state. That is why the test expects "exported 25" in the notes
            // while the client's own ExportTable returns 0.
            c.Note("exported " + std::to_string(cursor->ExportTable(options)));
            c.Reply(0, [&](TFrameWriter& w) { cursor->WriteStateReply(w); });
            break;
          }
          case REQUEST_SAVETOSTREAM: {
            SkipPosition(in);
            const int mode = in.ReadByte();
            const std::vector<uint8_t> block = cursor->SaveToStream(mode, in.ReadBool());
            c.Reply(0, [&](TFrameWriter& w) {
              w.WriteInt32(static_cast<int32_t>(block.size()));
              w.WriteParam(block.data(), block.size());
              cursor->WriteStateReply(w);
            });
            break;
          }
          case REQUEST_LOADFROMSTREAM: {
            SkipPosition(in);
            // The item behind it knows its own length, so this number is dropped. It still has to
            // be read, or the item would be looked for four bytes too early.
            in.ReadInt32();
            const std::string block(in.ReadItem());
            const int mode = in.ReadByte();
            const bool progress = in.ReadBool();
            cursor->LoadFromStream(reinterpret_cast<const uint8_t*>(block.data()),
                                   static_cast<int64_t>(block.size()), progress, mode);
            c.Reply(0, [&](TFrameWriter& w) { cursor->WriteStateReply(w); });
            break;
          }
          case REQUEST_REPAIRTABLE: {
            cursor->SetTableName(in.ReadText());
            const bool verify = in.ReadBool();
            const bool foreign_owners = in.ReadBool();
            in.ReadBool();  // step progress wanted
            in.ReadBool();  // log wanted
            const bool verdict = cursor->RepairTable(verify, foreign_owners, in.ReadBool());
            c.Reply(0, [&](TFrameWriter& w) { w.WriteBool(verdict); });
            break;
          }
          case REQUEST_COPYTABLE: {
            const std::string destination = in.ReadText();
            const std::string name = in.ReadText();
            const bool indexes = in.ReadBool();
            in.ReadBool();  // progress wanted
            cursor->CopyTable(destination, name, 0, indexes);
            c.Reply(0, [&](TFrameWriter& w) { cursor->WriteStateReply(w); });
            break;
          }
          case REQUEST_GETDATAHEADER: {
            cursor->SetTableName(in.ReadText());
            std::array<uint8_t, kTableHeaderSize> header{};
            std::string password;
            cursor->GetDataHeader(header, password);
            c.Reply(0, [&](TFrameWriter& w) {
              w.WriteParam(header.data(), header.size());
              w.WriteText(password);
            });
            break;
          }
          case REQUEST_GETNEXTRECORD:
          case REQUEST_GETPRIORRECORD: {
            // The position the client sends is dropped, so the twin carries on from the last
            // record it read ahead. A test that changes direction must therefore have used up its
            // block first: ten calls take the ten records sent, both sides stand at record 10, and
            // the prior record is 9.
            in.ReadItem();  // the twin keeps its own position here
            in.ReadByte();
            in.ReadByte();
            const int32_t count = in.ReadInt32();
            c.Reply(0, [&](TFrameWriter& w) {
              std::vector<uint8_t> record(size);
              for (int32_t i = 0; i < count; ++i) {
                const uint16_t result = code == REQUEST_GETNEXTRECORD
                                            ? cursor->GetNextRecord(record.data())
                                            : cursor->GetPriorRecord(record.data());
                w.WriteInt16(static_cast<int16_t>(result));
                cursor->WriteStateReply(w);
                w.WriteParam(record.data(), size);
                // The record that fails is still sent with its result and state, and nothing after
                // it. The reply does not say how many entries it has; the client has to stop at
                // the count it asked for or at the first result other than kReadOK.
                if (result != kReadOK) break;
              }
            });
            break;
          }
          case REQUEST_READFIRSTRECORDBLOCK:
          case REQUEST_READNEXTRECORDBLOCK:
          case REQUEST_READABSOLUTERECORDBLOCK:
          case REQUEST_READBOOKMARKRECORDBLOCK: {
            std::string bookmark;
            int32_t number = 0;
            bool restore = false;
            if (code == REQUEST_READBOOKMARKRECORDBLOCK) {
              // The number has two uses. For a bookmark block it is the distance from the
              // bookmarked record, for an absolute block the record number to start from; the
              // first and next blocks have neither value in their requests.
              bookmark = in.ReadItem();
              number = in.ReadInt32();
              restore = in.ReadBool();
            } else if (code == REQUEST_READABSOLUTERECORDBLOCK) {
              number = in.ReadInt32();
            }
            // The count goes in as the number of records wanted and comes back as the number read,
            // so the buffers are sized before the call and the reply is cut to the new value after
            // it. With 20 of 25 records read, asking for 10 makes room for 10 and sends 5.
            int32_t count = in.ReadInt32();
            std::vector<uint8_t> records(static_cast<size_t>(count) * size);
            std::vector<uint8_t> marks(static_cast<size_t>(count) * mark);
            uint16_t result = 0;
            // The argument order differs: the first and next blocks take records before bookmarks,
            // the absolute and bookmark blocks take bookmarks before records. All these pointers
            // have the same type, so the compiler would not notice an exchange.
            if (code == REQUEST_READFIRSTRECORDBLOCK)
              result = cursor->ReadFirstRecordBlock(count, records.data(), marks.data());
            else if (code == REQUEST_READNEXTRECORDBLOCK)
              result = cursor->ReadNextRecordBlock(count, records.data(), marks.data());
            else if (code == REQUEST_READABSOLUTERECORDBLOCK)
              result = cursor->ReadAbsoluteRecordBlock(number, count, marks.data(), records.data());
            else
              result = cursor->ReadBookmarkRecordBlock(
                  number, reinterpret_cast<const uint8_t*>(bookmark.data()), marks.data(),
                  records.data(), count, restore);
            c.Reply(0, [&](TFrameWriter& w) {
              w.WriteInt16(static_cast<int16_t>(result));
              cursor->WriteStateReply(w);
              w.WriteInt32(count);
              w.WriteParam(records.data(), static_cast<size_t>(count) * size);
              w.WriteParam(marks.data(), static_cast<size_t>(count) * mark);
            });
            break;
          }
          case REQUEST_DELETERECORDBLOCK: {
            const int32_t count = in.ReadInt32();
            std::vector<uint8_t> records(static_cast<size_t>(count) * size);
            std::vector<uint8_t> marks(static_cast<size_t>(count) * mark);
            in.ReadParam(records.data(), records.size());
            in.ReadParam(marks.data(), marks.size());
            int32_t done = 0;
            cursor->DeleteRecordBlock(count, done, marks.data(), records.data());
            c.Reply(0, [&](TFrameWriter& w) {
              cursor->WriteStateReply(w);
              w.WriteInt32(done);
              // The records go back whole because DeleteRecordBlock leaves an outcome for each in
              // its record number, which the client reads with GetRecordNumber. The bookmarks were
              // input alone and are not returned.
              w.WriteParam(records.data(), records.size());
            });
            break;
          }
          case REQUEST_CLOSECURSOR:
            // Closing keeps the twin and its handle, so the client can open the same cursor again
            // later, as the test that empties a table does. The branch below destroys the twin,
            // and its handle must not be used after that.
            cursor->Close();
            c.Reply(0);
            break;
          case REQUEST_FREECURSOR:
            TDataCursor::Free(cursor);
            c.Reply(0);
            break;
          default:
            // A request with no branch here still gets an answer, an error, so the client does not
            // wait for a reply that never comes.
            c.Reply(11279, [](TFrameWriter& w) { WriteErrorReply(w, {}, kEngineVersionNumber); });
        }
      } catch (const EMOVARIEngineError& e) {
        // Engine errors of the twin become the status of the reply and the loop goes on, so one
        // connection can go through several of them. The note lets a test check which errors the
        // server met, or that a certain one did not occur.
        c.Note("error " + std::to_string(e.ErrorCode));
        c.Reply(static_cast<uint16_t>(e.ErrorCode),
                [](TFrameWriter& w) { WriteErrorReply(w, {}, kEngineVersionNumber); });
      }
    }
  }

  // Runs the client function on a directory opened over the connection and returns the server's
  // notes. A failed ASSERT inside the function leaves just that function, so the directory is
  // still closed and the session freed. Finish comes last so that the notes include the closing
  // requests. The client function has to free the cursors it creates.
  std::vector<std::string> Run(const std::function<void(TDataDirectory&)>& client) {
    TScriptedPeer peer([this](TPeerConnection& c) { return Serve(c); });
    TDataSession* session = test::MakeRemoteSession(peer);
    // The server here does real table work (alter, pack, BLOBs) that a busy
    // machine can stretch past the short scripted-peer timeout.
    session->RemoteTimeout = 20;
    session->RemoteUser = "Admin";
    session->RemotePassword = "pw";
    session->Connect();
    session->Login();
    TDataDirectory* directory = session->OpenDirectory("Books", "", false, false, false);
    client(*directory);
    session->CloseDirectory(directory, false);
    Engine().FreeSession(session);
    return peer.Finish();
  }

  // These three belong to the fixture and not to a connection. GoogleTest builds a new fixture for
  // each test, so filter handles start at 1 again every time.
  std::map<int32_t, TFilter*> filters_;  // the server's, by handle
  int32_t last_filter_ = 0;
  // Handles count up from 1, so -1 matches none of them until a callback filter has been added.
  int32_t callback_filter_ = -1;

  // The field and index definitions of create and alter.
  struct TDefinitions {
    std::vector<TFieldDescriptor> fields;
    std::vector<TIndexDescriptor> indexes;
    TIndexDescriptor text{};
    template <typename TParams>
    void ReadInto(TFrameReader& in, TParams& params) {
      fields.resize(static_cast<size_t>(in.ReadInt16()));
      for (TFieldDescriptor& d : fields) in.ReadParam(&d, sizeof d);
      // The byte counts the secondary indexes, and the primary one always comes first without
      // being counted. A table with a primary index and ByName sends 1 and two descriptors; a
      // table without secondary indexes sends 0 and one.
      indexes.resize(static_cast<size_t>(in.ReadByte()) + 1);
      for (TIndexDescriptor& d : indexes) in.ReadParam(&d, sizeof d);
      in.ReadParam(&text, sizeof text);
      params.Fields = fields;
      params.Indexes = indexes;
      // This is a pointer into the object itself, so it has to live until CreateTable or
      // AlterTable returns. Both branches declare it in the same block as the parameters and do
      // not move it afterwards.
      params.TextIndex = &text;
    }
  };

  // The table options of create and alter, as the client writes them.
  template <typename TParams>
  static void ReadTableOptions(TFrameReader& in, TParams& params, std::vector<std::string>& words) {
    // The reads must stay in this order, since the request holds bare values without names.
    // Members that create and alter do not share, such as ReplaceExisting and NoBackup, are read
    // by the branches after this function.
    params.Locale = static_cast<LocaleID>(in.ReadInt32());
    params.UserMajorVersion = static_cast<uint16_t>(in.ReadInt16());
    params.UserMinorVersion = static_cast<uint16_t>(in.ReadInt16());
    params.Encrypted = in.ReadBool();
    params.Password = in.ReadText();
    params.Description = in.ReadText();
    params.IndexPageSize = static_cast<uint32_t>(in.ReadInt32());
    params.BlobBlockSize = static_cast<uint32_t>(in.ReadInt32());
    params.LastAutoInc = static_cast<decltype(params.LastAutoInc)>(in.ReadInt32());
    const int32_t count = in.ReadInt32();
    for (int32_t i = 0; i < count; ++i) words.push_back(in.ReadText());
    // A negative count means that no list was given and leaves StopWords unset, which is different
    // from 0, an empty list. The parameters keep the address of the caller's vector, so it has to
    // outlive the call that uses them.
    if (count >= 0) params.StopWords = &words;
    in.ReadItem();  // space characters
    in.ReadItem();  // include characters
  }

  // Passes over the position the client sends with many requests: a bookmark and two bytes. The
  // twin has followed the same calls and stands where they left it, so the values are not used. It
  // has to be called before anything else in the request is read.
  static void SkipPosition(TFrameReader& in) {
    in.ReadItem();
    in.ReadByte();
    in.ReadByte();
  }
  static std::string NameOf(TDataCursor& cursor, const uint8_t* record) {
    bool is_null = true;
    // Room for 20 characters and the closing zero, so a longer Name field would need a larger
    // buffer here.
    char name[21] = {};
    cursor.GetField(kName, record, is_null, name);
    return name;
  }
  // A remote cursor open on the fixture's table.
  static TDataCursor* OpenItems(TDataDirectory& directory, bool exclusive = false) {
    TDataCursor* cursor = TDataCursor::Create(&directory);
    cursor->SetTableName("Items");
    // This has to be set before Open, which sends it to the server together with the table's name.
    // The caller must free the cursor that is returned.
    cursor->Exclusive = exclusive;
    cursor->Open();
    return cursor;
  }
  static int32_t IdOf(TDataCursor& cursor, const uint8_t* record) {
    bool is_null = true;
    int32_t id = 0;
    cursor.GetField(kID, record, is_null, &id);
    return id;
  }
};

TEST_F(RemoteCursorTest, OpenReceivesTheTableAndReadAheadServesTenCalls) {
  const auto notes = Run([](TDataDirectory& directory) {
    TDataCursor* cursor = TDataCursor::Create(&directory);
    // No cursor exists on the connection yet, so Serve gives out 0 + 10. The handle comes from
    // Create, before any table is named.
    EXPECT_EQ(cursor->RemoteHandle, 10);
    cursor->SetTableName("Items");
    cursor->Open();
    EXPECT_EQ(cursor->GetFieldCount(), 3);
    EXPECT_EQ(cursor->GetFieldDesc(kName).Name.View(), "Name");
    EXPECT_EQ(cursor->GetTableRecordCount(), 25);
    EXPECT_EQ(cursor->GetRecordCount(), 25);
    EXPECT_EQ(cursor->GetActiveIndex(), 0);
    // Key searches and ranges work on the local index tree, which a remote
    // cursor does not have.
    EXPECT_EQ(test::CodeOf([&] { cursor->Tree(); }), 11280);
    // One request now brings ten records. The loop below takes exactly that many, which leaves the
    // twin and this cursor on the same record before the direction changes.
    cursor->RemoteReadSize = 10;
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    for (int32_t id = 1; id <= 10; ++id) {
      ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
      EXPECT_EQ(IdOf(*cursor, record.data()), id);
      EXPECT_EQ(cursor->GetLogicalRecordNumber(), id);
    }
    // The block held is for the other direction: a new request.
    ASSERT_EQ(cursor->GetPriorRecord(record.data()), kReadOK);
    EXPECT_EQ(IdOf(*cursor, record.data()), 9);
    // Moving elsewhere drops what was read ahead.
    cursor->SetToBegin();
    EXPECT_TRUE(cursor->AtBOF());
    ASSERT_EQ(cursor->GetNextRecord(record.data()), kReadOK);
    EXPECT_EQ(IdOf(*cursor, record.data()), 1);
    TDataCursor::Free(cursor);
  });
  // The complete list, so a single extra request fails the test. Ten calls of GetNextRecord appear
  // as one request, the counts and definitions were answered from the open's reply, and freeing
  // the open cursor sends no separate close.
  const std::vector<std::string> expected{
      "REQUEST_OPENDATADIR",   "REQUEST_CREATECURSOR",   "REQUEST_OPENCURSOR",
      "REQUEST_GETNEXTRECORD", "REQUEST_GETPRIORRECORD", "REQUEST_SETTOBEGIN",
      "REQUEST_GETNEXTRECORD", "REQUEST_FREECURSOR",     "REQUEST_CLOSEDATADIR"};
  EXPECT_EQ(notes, expected);
}

TEST_F(RemoteCursorTest, RecordBlocksTravelWithTheirOutcomes) {
  Run([](TDataDirectory& directory) {
    TDataCursor* cursor = OpenItems(directory);
    const size_t size = static_cast<size_t>(cursor->GetRecordSize());
    const size_t mark = static_cast<size_t>(cursor->GetBookmarkSize());
    std::vector<uint8_t> records(30 * size), marks(30 * mark);
    int32_t count = 20;
    EXPECT_EQ(cursor->ReadFirstRecordBlock(count, records.data(), marks.data()), 0);
    EXPECT_EQ(count, 20);
    EXPECT_EQ(IdOf(*cursor, records.data() + 19 * size), 20);
    count = 10;
    // Records 21 to 25 remain, so 10 wanted become 5 read. The result 8706 reports the end, yet
    // the records that were read are valid. The count has to be set again before every block
    // because the call overwrites it.
    EXPECT_EQ(cursor->ReadNextRecordBlock(count, records.data(), marks.data()), 8706);
    EXPECT_EQ(count, 5);
    EXPECT_EQ(IdOf(*cursor, records.data()), 21);
    EXPECT_TRUE(cursor->AtEOF());
    // Absolute and bookmark blocks name their start.
    count = 2;
    EXPECT_EQ(cursor->ReadAbsoluteRecordBlock(7, count, marks.data(), records.data()), 0);
    EXPECT_EQ(IdOf(*cursor, records.data()), 7);
    std::vector<uint8_t> eight(mark);
    // The block just read holds records 7 and 8, so the second bookmark belongs to record 8. It is
    // copied because the next call writes over marks.
    std::memcpy(eight.data(), marks.data() + mark, mark);
    count = 2;
    EXPECT_EQ(cursor->ReadBookmarkRecordBlock(2, eight.data(), marks.data(), records.data(), count,
                                              false),
              0);
    EXPECT_EQ(IdOf(*cursor, records.data()), 10);  // two after record 8
    count = 10;
    EXPECT_EQ(cursor->ReadNextRecordBlock(count, records.data(), marks.data()), 0);
    EXPECT_EQ(IdOf(*cursor, records.data()), 12);
    count = 10;
    // Reading from record 10 took 10 and 11, and the block after it 12 to 21, so 22 to 25 are
    // left: four of the ten wanted.
    EXPECT_EQ(cursor->ReadNextRecordBlock(count, records.data(), marks.data()), 8706);
    EXPECT_EQ(count, 4);
    int32_t done = 0;
    // Deletes the first two records of the last block, 22 and 23, which leaves 25 - 2 = 23 in the
    // table. A deleted record's number is then replaced by its outcome, which is where the 8708
    // comes from.
    cursor->DeleteRecordBlock(2, done, marks.data(), records.data());
    EXPECT_EQ(done, 2);
    EXPECT_EQ(TDataCursor::GetRecordNumber(records.data()), 8708);
    EXPECT_EQ(cursor->GetTableRecordCount(), 23);
    TDataCursor::Free(cursor);
  });
}

// Index changes, positioning, writing, locks and the data header go through
// the twin; the client keeps what the replies say.
TEST_F(RemoteCursorTest, PositioningWritingAndLocksGoThroughTheTwin) {
  const auto notes = Run([](TDataDirectory& directory) {
    TDataCursor* cursor = OpenItems(directory);
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetIndexName("byname");
    EXPECT_EQ(cursor->GetIndexName(), "ByName");
    cursor->SetToBegin();
    cursor->GetNextRecord(record.data());
    cursor->GetNextRecord(record.data());
    // The second record by name: as text "item 10" follows "item 1" and comes before "item 2". By
    // ID it would have been record 2, so this shows that the twin really changed its index.
    EXPECT_EQ(NameOf(*cursor, record.data()), "item 10");  // text order
    EXPECT_EQ(test::CodeOf([&] { cursor->SetIndexName("Missing"); }), 10022);
    cursor->SetIndexName("");
    EXPECT_TRUE(cursor->SetToRecordNumber(5));
    ASSERT_EQ(cursor->GetCurrentRecord(record.data(), false), kReadOK);
    EXPECT_EQ(IdOf(*cursor, record.data()), 5);
    std::vector<uint8_t> mark(static_cast<size_t>(cursor->GetBookmarkSize()));
    cursor->GetBookmark(mark);

    // Append, find again by bookmark, change, delete.
    cursor->InitNewRecord(record.data());
    const int32_t id = 30;
    cursor->PutField(kID, record.data(), false, false, &id);
    cursor->PutField(kName, record.data(), false, false, "added");
    cursor->AppendRecord(record.data());
    EXPECT_EQ(TDataCursor::GetRecordNumber(record.data()), 26);
    EXPECT_EQ(cursor->GetTableRecordCount(), 26);
    std::vector<uint8_t> added(mark.size());
    cursor->GetBookmark(added);
    EXPECT_TRUE(cursor->SetToBookmark(mark, false, false));
    cursor->GetCurrentRecord(record.data(), false);
    EXPECT_EQ(IdOf(*cursor, record.data()), 5);
    EXPECT_TRUE(cursor->SetToBookmark(added, false, false));
    cursor->GetCurrentRecord(record.data(), false);
    // The record is read again, this time with the lock flag, because a change has to start from a
    // locked read. The read before it just fetched the record the bookmark led to.
    ASSERT_EQ(cursor->GetCurrentRecord(record.data(), true), kReadOK);
    cursor->PutField(kName, record.data(), false, false, "changed");
    cursor->ModifyRecord(record.data());
    cursor->GetCurrentRecord(record.data(), false);
    EXPECT_EQ(NameOf(*cursor, record.data()), "changed");
    cursor->DeleteRecord(record.data());
    EXPECT_EQ(cursor->GetTableRecordCount(), 25);

    cursor->LockTable();
    cursor->UnlockTable();
    EXPECT_TRUE(cursor->LockSemaphore(3));
    EXPECT_TRUE(cursor->UnlockSemaphore(3));
    cursor->FlushBuffers(true, false, true, true, true);

    // A closed cursor reads the data header from the server.
    TDataCursor* closed = TDataCursor::Create(&directory);
    closed->SetTableName("Items");
    std::array<uint8_t, kTableHeaderSize> header{};
    // Starts out with a value, so the check below fails if the password in the reply is not
    // stored.
    std::string password = "x";
    closed->GetDataHeader(header, password);
    TDataFileHeader decoded;
    std::memcpy(&decoded, header.data(), sizeof decoded);
    EXPECT_EQ(decoded.RecordCount, 25);
    EXPECT_EQ(password, "");
    TDataCursor::Free(closed);
    TDataCursor::Free(cursor);
  });
  EXPECT_NE(std::find(notes.begin(), notes.end(), "flush 25"), notes.end());  // five bytes
}

// The client's side of a callback filter: true keeps the record. For the record with ID 1 that the
// server sends, 1 % 2 is 1 and the answer is true. The offset holds as long as ID is the first
// field; memcpy is used because byte 26 is not on a four-byte boundary.
bool KeepOdd(void*, int32_t, const uint8_t* record, int32_t) {
  int32_t id = 0;
  std::memcpy(&id, record + 26, 4);  // the ID after its null flag
  return id % 2 == 1;
}

// Filters live on the server: the client sends the compiled tree, switches
// it by handle and answers the twin's callbacks; locate finds by values.
TEST_F(RemoteCursorTest, FiltersLocateAndCallbacks) {
  const auto notes = Run([](TDataDirectory& directory) {
    TDataCursor* cursor = OpenItems(directory);
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    TFilter* filter =
        cursor->AddFilter(nullptr, "ID > 20", false, false, false, false, nullptr, false, nullptr);
    EXPECT_EQ(filter->ServerHandle, 1u);
    cursor->ActivateFilter(filter);
    EXPECT_EQ(cursor->GetRecordCount(), 5);
    EXPECT_DOUBLE_EQ(cursor->LastFilterSeconds(), 0.25);
    cursor->SetToBegin();
    cursor->GetNextRecord(record.data());
    EXPECT_EQ(IdOf(*cursor, record.data()), 21);
    cursor->DeactivateFilter(filter);
    EXPECT_EQ(cursor->GetRecordCount(), 25);
    cursor->DropFilter(filter);
    EXPECT_EQ(cursor->GetFilterCount(), 0);

    std::vector<uint8_t> values(record.size());
    cursor->InitNewRecord(values.data());
    cursor->PutField(kName, values.data(), false, false, "item 7");
    // Just the fields listed here take part in the search. The rest of the values record is
    // whatever InitNewRecord left there.
    const int16_t fields[] = {kName};
    EXPECT_TRUE(cursor->Locate(fields, record.data(), 0, false, values.data()));
    EXPECT_EQ(IdOf(*cursor, record.data()), 7);
    cursor->PutField(kName, values.data(), false, false, "none");
    EXPECT_FALSE(cursor->Locate(fields, nullptr, 0, false, values.data()));

    // The twin of a callback filter asks this side about records.
    TFilter* callback =
        cursor->AddFilter(nullptr, {}, false, false, false, true, &KeepOdd, false, nullptr);
    int progress = -1;
    cursor->SetProgressCallback([&](int percent) { progress = percent; });
    cursor->SetDataLostCallback([](uint8_t, std::string_view, bool& stop_asking, bool& proceed) {
      stop_asking = true;
      proceed = false;
    });
    // The callbacks for the record, the progress and the lost data arrive inside this call, before
    // its reply. The functions therefore have to be set beforehand, and what they capture must
    // still exist here.
    cursor->ActivateFilter(callback);
    EXPECT_EQ(progress, 50);
    TDataCursor::Free(cursor);
  });
  EXPECT_NE(std::find(notes.begin(), notes.end(), "keep 1"), notes.end());
  EXPECT_NE(std::find(notes.begin(), notes.end(), "lost 0 1"), notes.end());
}

// Whole-table operations and the table's text-index parameters.
TEST_F(RemoteCursorTest, TableOperationsGoToTheServer) {
  const auto notes = Run([](TDataDirectory& directory) {
    TDataCursor* cursor = TDataCursor::Create(&directory);
    cursor->SetTableName("Fresh");
    cursor->Exclusive = true;
    const std::vector<TFieldDescriptor> fields = {Field("Code", kFieldString, 10),
                                                  Field("Amount", kFieldInteger)};
    const std::vector<std::string> words = {"and", "the"};
    TCreateTableParams params;
    params.Fields = fields;
    params.Description = "New";
    params.StopWords = &words;
    cursor->CreateTable(params);
    EXPECT_TRUE(directory.TableExists("Fresh", false, false));
    // Creating it again is refused here, before any request.
    EXPECT_EQ(test::CodeOf([&] { cursor->CreateTable(params); }), 13060);
    cursor->RenameTable("Fresh2");
    cursor->SetTableName("Fresh2");
    cursor->DeleteTable();
    EXPECT_FALSE(directory.TableExists("Fresh2", false, false));

    cursor->SetTableName("Items");
    cursor->Open();
    EXPECT_EQ(cursor->GetTextIndexStopWords().size(), 22u);  // the engine's defaults
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToRecordNumber(3);
    ASSERT_EQ(cursor->CloneCurrentRecord(record.data()), kReadOK);
    EXPECT_EQ(IdOf(*cursor, record.data()), 3);
    // EmptyTable is called on a closed cursor and must leave it closed. The second open then has
    // to bring a record count of 0 and not the 25 seen before.
    cursor->Close();
    cursor->EmptyTable();
    EXPECT_FALSE(cursor->IsOpen());
    cursor->Open();
    EXPECT_EQ(cursor->GetTableRecordCount(), 0);
    TDataCursor::Free(cursor);
  });
  EXPECT_NE(std::find(notes.begin(), notes.end(), "created Fresh 2 New 2"), notes.end());
}

// Backup and restore of a remote directory run on the server; its log lines
// and progress come back through the directory's hooks.
TEST_F(RemoteCursorTest, BackupAndRestoreRunOnTheServer) {
  const auto notes = Run([](TDataDirectory& directory) {
    std::vector<std::string> seen;
    directory.OnProgress = [&](std::string_view step, int percent) {
      seen.push_back(std::string(step) + " " + std::to_string(percent));
    };
    directory.OnLog = [&](std::string_view text) { seen.push_back(std::string(text)); };
    EXPECT_TRUE(Backup(directory, "books.bak", "Month end", true, true, {"Items"}, 6));
    std::string description;
    std::vector<std::string> tables;
    TDateTime time = 0;
    EXPECT_TRUE(BackupInfo(directory, "books.bak", description, tables, time));
    EXPECT_EQ(description, "Month end");
    EXPECT_EQ(tables, std::vector<std::string>{"Items"});
    EXPECT_DOUBLE_EQ(time, 45000.5);
    // False is the scripted answer to a restore and does not mean that one failed. The lines
    // collected below arrive all the same, and they say "Backup completed" for the restore too
    // because the script sends one text for both.
    EXPECT_FALSE(Restore(directory, "books.bak", {"Items"}, false, true));
    EXPECT_EQ(seen, (std::vector<std::string>{"Items (data) 100", "Backup completed",
                                              "Items (data) 100", "Backup completed"}));
  });
  EXPECT_NE(
      std::find(notes.begin(), notes.end(), "books.bak Month end level 6 Items progress 1 log 1"),
      notes.end());
  EXPECT_NE(std::find(notes.begin(), notes.end(), "books.bak Items progress 1 log 0"), notes.end());
}

// Index definitions change on the twin; this side learns the definitions.
TEST_F(RemoteCursorTest, IndexesAreAddedAndDeletedOnTheTwin) {
  const auto notes = Run([](TDataDirectory& directory) {
    TDataCursor* cursor = OpenItems(directory, true);
    // The primary index is not counted: this 1 is ByName, at number 1, with the primary index at
    // number 0.
    EXPECT_EQ(cursor->GetIndexCount(), 1);
    TIndexDescriptor by_id_desc{};
    by_id_desc.Name.Assign("Newest");
    by_id_desc.FieldNumbers[0] = kID;
    by_id_desc.Descending = 1;
    by_id_desc.FieldDescending[0] = 1;
    cursor->AddSecondaryIndex(by_id_desc, false, true, false);
    EXPECT_EQ(cursor->GetIndexCount(), 2);
    cursor->SetIndexName("Newest");
    cursor->SetToBegin();
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->GetNextRecord(record.data());
    EXPECT_EQ(IdOf(*cursor, record.data()), 25);
    // With ByName gone, Newest moves up from number 2 to number 1. The cursor was ordered by
    // Newest, and after the change it is back on index 0, so code that removes an index has to set
    // its order again.
    cursor->DeleteIndex("ByName");
    EXPECT_EQ(cursor->GetIndexCount(), 1);
    EXPECT_EQ(cursor->GetActiveIndex(), 0);
    EXPECT_EQ(cursor->GetIndexDesc(1).Name.View(), "Newest");
    TDataCursor::Free(cursor);
  });
  EXPECT_NE(std::find(notes.begin(), notes.end(), "options 10"), notes.end());
}

// Maintenance and transfers run on the twin; what they give back arrives.
TEST_F(RemoteCursorTest, MaintenanceAndStreamsRunOnTheTwin) {
  // The twin writes this file, not the client, which works because both run on one machine. It
  // lies in the fixture's folder, and the path is needed again after Run to check that the file
  // exists.
  const std::string exported = folder_.string() + "/items.txt";
  const auto notes = Run([&](TDataDirectory& directory) {
    TDataCursor* cursor = TDataCursor::Create(&directory);
    cursor->SetTableName("Items");
    EXPECT_TRUE(cursor->RepairTable(true, false, false, false));
    cursor->Open();
    EXPECT_GT(cursor->GetTableSize(), 512);
    TDataCursor::TTextTransferOptions options;
    options.FileName = exported;
    options.Fields.assign(cursor->FieldDescriptors().begin(), cursor->FieldDescriptors().end());
    EXPECT_EQ(cursor->ExportTable(options), 0);
    const std::vector<uint8_t> stream = cursor->SaveToStream(0, false);
    EXPECT_GT(stream.size(), 25u * 20);
    cursor->CopyTable("", "Copied", 0, true);
    EXPECT_TRUE(directory.TableExists("Copied", false, false));
    TDataCursor::Free(cursor);
    // The stream fills an emptied copy.
    TDataCursor* copy = TDataCursor::Create(&directory);
    copy->SetTableName("Copied");
    copy->Exclusive = true;
    copy->Open();
    // The copy came with the same 25 keys as the stream, so it has to be emptied before the stream
    // can go in. The second load below shows what happens otherwise: the keys are already there
    // and the server's error 9729 comes back.
    copy->EmptyTable();
    EXPECT_EQ(copy->GetTableRecordCount(), 0);
    copy->LoadFromStream(stream.data(), static_cast<int64_t>(stream.size()), false, 0);
    EXPECT_EQ(copy->GetTableRecordCount(), 25);
    // A duplicate key on the server comes back as its error.
    EXPECT_EQ(test::CodeOf([&] {
                copy->LoadFromStream(stream.data(), static_cast<int64_t>(stream.size()), false, 0);
              }),
              9729);
    TDataCursor::Free(copy);
  });
  EXPECT_NE(std::find(notes.begin(), notes.end(), "exported 25"), notes.end());
  EXPECT_TRUE(std::filesystem::exists(exported));
}

// Altering sends the definitions with the field numbers the caller gave,
// so the server keeps the old fields' values.
TEST_F(RemoteCursorTest, AlterKeepsTheFieldsByNumber) {
  Run([](TDataDirectory& directory) {
    TDataCursor* cursor = OpenItems(directory, true);
    std::vector<TFieldDescriptor> fields(cursor->FieldDescriptors().begin(),
                                         cursor->FieldDescriptors().end());
    // The definitions are copied while the cursor is open, because it is closed before the table
    // is altered.
    std::vector<TIndexDescriptor> indexes = {cursor->GetIndexDesc(0), cursor->GetIndexDesc(1)};
    cursor->Close();
    // Name first, ID second, a new Note last.
    std::swap(fields[0], fields[1]);
    fields.push_back(Field("Note", kFieldString, 10));
    TAlterTableParams params;
    params.Fields = fields;
    params.Indexes = indexes;
    cursor->AlterTable(params);
    cursor->Open();
    ASSERT_EQ(cursor->GetFieldCount(), 4);
    EXPECT_EQ(cursor->GetFieldDesc(1).Name.View(), "Name");
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    cursor->GetNextRecord(record.data());
    int32_t id = 0;
    bool is_null = true;
    // The ID is the second field now. Value 1 in the first record shows that the old contents
    // followed the field's number and not its place in the list.
    cursor->GetField(2, record.data(), is_null, &id);
    EXPECT_EQ(id, 1);
    TDataCursor::Free(cursor);
  });
}

// A remote open brings the whole BLOB; reads stay here; a changed BLOB goes
// with the write that posts its record.
TEST_F(RemoteCursorTest, BlobsTravelWithOpenAndWrite) {
  const auto notes = Run([](TDataDirectory& directory) {
    TDataCursor* cursor = OpenItems(directory);
    std::vector<uint8_t> record(static_cast<size_t>(cursor->GetRecordSize()));
    cursor->SetToBegin();
    cursor->GetNextRecord(record.data());
    ASSERT_EQ(cursor->OpenBlob(kMemo, record.data(), false, false, false, kBlobOpenRead), 10);
    char text[11] = {};
    EXPECT_EQ(cursor->ReadBlob(kMemo, record.data(), false, 10, text, 0), 10);
    EXPECT_STREQ(text, "first memo");
    cursor->FreeBlob(kMemo, record.data(), false);

    // Change the memo of record 1.
    cursor->GetCurrentRecord(record.data(), true);
    cursor->OpenBlob(kMemo, record.data(), false, false, true, kBlobOpenReadWrite);
    // The new memo is shorter than the old one. Without the cut, seven bytes written over "first
    // memo" would leave its last three and give "changedemo".
    cursor->TruncateBlob(kMemo, record.data(), false, 0);
    cursor->WriteBlob(kMemo, record.data(), false, 7, "changed", 0);
    cursor->ModifyRecord(record.data());
    // Posting the record also ends its open BLOBs, so no FreeBlob follows here. That is why the
    // notes have "freed" twice, for the two BLOBs opened for reading, and not three times.
    EXPECT_EQ(cursor->GetOpenBlobCount(), 0);
    cursor->GetCurrentRecord(record.data(), false);
    ASSERT_EQ(cursor->OpenBlob(kMemo, record.data(), false, false, false, kBlobOpenRead), 7);
    EXPECT_EQ(cursor->ReadBlob(kMemo, record.data(), false, 7, text, 0), 7);
    // The buffer still has the end of the earlier memo behind these seven bytes, so the length is
    // given and the text is not compared up to its closing zero.
    EXPECT_EQ(std::string(text, 7), "changed");
    cursor->FreeBlob(kMemo, record.data(), false);
    TDataCursor::Free(cursor);
  });
  EXPECT_EQ(std::count(notes.begin(), notes.end(), "freed"), 2);
  EXPECT_EQ(std::count(notes.begin(), notes.end(), "blob 7"), 1);
}

// Freeing a session frees its directories and cursors without asking the
// server again: no reconnection, no further request.
TEST_F(RemoteCursorTest, FreeingTheSessionSendsNothingMore) {
  // Run is not used because it closes the directory itself before it frees the session, and this
  // test is about leaving that out. The cursor must not be freed here either; it goes with the
  // session.
  TScriptedPeer peer([this](TPeerConnection& c) { return Serve(c); });
  TDataSession* session = test::MakeRemoteSession(peer);
  session->RemoteUser = "Admin";
  session->RemotePassword = "pw";
  int reconnects = 0;
  session->OnRemoteReconnect = [&](TDataSession&, bool&, bool&) { ++reconnects; };
  session->Connect();
  session->Login();
  TDataDirectory* directory = session->OpenDirectory("Books", "", false, false, false);
  TDataCursor* cursor = TDataCursor::Create(directory);
  cursor->SetTableName("Items");
  cursor->Open();
  Engine().FreeSession(session);
  EXPECT_EQ(reconnects, 0);
  const auto notes = peer.Finish();
  // The open is the last request the server saw, so neither the cursor nor the directory sent a
  // closing request of its own.
  EXPECT_EQ(notes.back(), "REQUEST_OPENCURSOR");
}

// Refresh, positioning on another cursor's record, giving a record lock
// back and ending an edit.
TEST_F(RemoteCursorTest, RefreshCursorsAndEditsThroughTheTwin) {
  const auto notes = Run([](TDataDirectory& directory) {
    TDataCursor* first = TDataCursor::Create(&directory);
    first->SetTableName("Items");
    first->Open();
    TDataCursor* second = TDataCursor::Create(&directory);
    second->SetTableName("Items");
    second->Open();
    EXPECT_TRUE(second->SetToRecordNumber(9));
    // The second cursor stands on record 9 and the first has not moved since its open, so reading
    // ID 9 through the first proves that the position was taken over. The refresh after it must
    // keep that position.
    first->SetToCursor(*second);
    std::vector<uint8_t> record(static_cast<size_t>(first->GetRecordSize()));
    first->GetCurrentRecord(record.data(), false);
    EXPECT_EQ(IdOf(*first, record.data()), 9);
    first->Refresh();
    EXPECT_EQ(first->GetLogicalRecordNumber(), 9);
    ASSERT_EQ(first->GetCurrentRecord(record.data(), true), kReadOK);
    first->UnlockRecord(0);
    // The lock was given back just above, so the record is locked a second time; CancelRecord then
    // has an edit to end.
    first->GetCurrentRecord(record.data(), true);
    first->CancelRecord();
    first->FlushOSBuffers();
    TDataCursor::Free(second);
    TDataCursor::Free(first);
  });
  EXPECT_EQ(std::count(notes.begin(), notes.end(), std::string("error 10242")), 0);
  for (const char* name : {"REQUEST_SETTOCURSOR", "REQUEST_REFRESH", "REQUEST_UNLOCKRECORD",
                           "REQUEST_CANCELRECORD", "REQUEST_FLUSHOSBUFFERS"})
    EXPECT_NE(std::find(notes.begin(), notes.end(), name), notes.end()) << name;
}

}  // namespace
}  // namespace kt7
