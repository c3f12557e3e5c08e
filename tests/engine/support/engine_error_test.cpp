/*
 * Pins down how an engine error is named, worded, thrown and remembered. A golden table lists the
 * codes with their names and filled texts, and one test walks it with a context whose fields hold
 * different values. Many checks go through a helper that raises an error and hands back the caught
 * exception, so its fields can be read after the throw. An operating-system or socket error
 * captured beforehand goes into the next raise and is then cleared. That captured state, like the
 * record of the last raised error, belongs to one thread, which the last two tests check with
 * threads of their own.
 */
#include "engine/support/engine_error.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <stdexcept>
#include <string>
#include <thread>

namespace kt7 {
namespace {

// Every code with its constant name and its text as filled from kFullContext
// (and operating-system error 5).
struct GoldenError {
  uint16_t code;
  // Empty for codes that have a text but no constant (11299 to 11307); ErrorName must return the
  // empty string for them.
  const char* name;
  // The filled text alone, without the "MOVARI Engine Error # " prefix and the number, which the
  // exception's Message() puts in front.
  const char* text;
};

// Must have as many rows as the engine's own table, so a code added there needs a row here. Rows
// run in ascending order of code, which makes a doubled one easy to spot: a duplicate would keep
// the count right while another code went unchecked. Codes 0 and 11284 carry the unknown-error
// text because they have no text of their own.
constexpr GoldenError kGolden[] = {
    {0, "MOVARI_NONE", "An unknown error occurred"},
    {8705, "MOVARI_BOF", "Beginning of table 'Orders' unexpectedly encountered"},
    {8706, "MOVARI_EOF", "End of table 'Orders' unexpectedly encountered"},
    {8708, "MOVARI_KEYORRECDELETED",
     "Record has been changed or deleted by another user, session, or table cursor in the table "
     "'Orders'"},
    {8709, "MOVARI_NOCURRREC", "No current record in the table 'Orders'"},
    {8710, "MOVARI_RECNOTFOUND", "Record not found in the table 'Orders'"},
    {8711, "MOVARI_ENDOFBLOB", "End of BLOB field in the table 'Orders' reached prematurely"},
    {8961, "MOVARI_HEADERCORRUPT", "Header information corrupt in the table 'Orders'"},
    {8962, "MOVARI_FILECORRUPT", "Data record buffers corrupt in the table 'Orders'"},
    {8963, "MOVARI_MEMOCORRUPT", "BLOB block buffers corrupt in the table 'Orders'"},
    {8965, "MOVARI_INDEXCORRUPT", "Index page buffers corrupt in the table 'Orders'"},
    {9217, "MOVARI_READERR", "Error reading from the table or backup file 'Orders'"},
    {9218, "MOVARI_WRITEERR", "Error writing to the table or backup file 'Orders'"},
    {9477, "MOVARI_RECTOOBIG", "Maximum record size exceeded in the table 'Orders'"},
    {9479, "MOVARI_TABLEFULL", "The table 'Orders' is full and cannot contain any more data"},
    {9480, "MOVARI_DATABASEFULL",
     "The database 'Books' is full and cannot contain any more tables"},
    {9482, "MOVARI_INTERNALLIMIT", "Too many filters defined for the table 'Orders'"},
    {9487, "MOVARI_INDEXLIMIT",
     "Maximum or minimum limits on the index page size, the number of indexes, or the number of "
     "fields in an index exceeded in the table 'Orders'"},
    {9492, "MOVARI_FLDLIMIT",
     "Maximum or minimum limits on number of fields exceeded in the table 'Orders'"},
    {9494, "MOVARI_OPENBLOBLIMIT", "Too many BLOBs opened in the table 'Orders'"},
    {9498, "MOVARI_BLOBLIMIT",
     "Too many BLOB fields or invalid BLOB block size specified for the table 'Orders'"},
    {9729, "MOVARI_KEYVIOL", "Duplicate key found in the index 'ByDate' of the table 'Orders'"},
    {9730, "MOVARI_MINVALERR",
     "The value for the field 'Qty' in the table 'Orders' is below the minimum allowable value"},
    {9731, "MOVARI_MAXVALERR",
     "The value for the field 'Qty' in the table 'Orders' is above the maximum allowable value"},
    {9732, "MOVARI_REQDERR", "A value must be provided for the field 'Qty' in the table 'Orders'"},
    {9985, "MOVARI_OUTOFRANGE",
     "Invalid field number or name 'Qty' specified for the table 'Orders'"},
    {9993, "MOVARI_PRIMARYKEYREDEFINE",
     "A primary index is already defined for the table 'Orders' and cannot be added again"},
    {9998, "MOVARI_INVALIDBLOBOFFSET", "Invalid BLOB offset into the table 'Orders' specified"},
    {10000, "MOVARI_INVALIDFLDTYPE",
     "Invalid field definition specified for the field 'Qty' in the table 'Orders'"},
    {10006, "MOVARI_INVALIDVCHKSTRUCT",
     "Invalid default expression or min/max constraint specified for the field 'Qty' in the table "
     "'Orders'"},
    {10010, "MOVARI_INDEXNAMEREQUIRED",
     "The secondary index name is missing or not specified for the table 'Orders'"},
    {10015, "MOVARI_INVALIDPASSWORD", "Password provided for the table 'Orders' is invalid"},
    {10022, "MOVARI_INVALIDINDEXNAME",
     "Invalid secondary index name 'ByDate' specified for the table 'Orders'"},
    {10023, "MOVARI_INVALIDIDXDESC",
     "Invalid field number 'Qty' specified in the index 'ByDate' for the table 'Orders'"},
    {10026, "MOVARI_INVALIDKEY",
     "Invalid key size specified in the index 'ByDate' for the table 'Orders'"},
    {10027, "MOVARI_INDEXEXISTS",
     "The secondary index 'ByDate' already exists for the table 'Orders'"},
    {10029, "MOVARI_INVALIDBLOBLEN", "Invalid BLOB length in the table 'Orders'"},
    {10030, "MOVARI_INVALIDBLOBHANDLE", "Invalid BLOB handle for the table 'Orders' specified"},
    {10031, "MOVARI_TABLEOPEN", "The table 'Orders' is already in use"},
    {10038, "MOVARI_INVALIDFIELDNAME",
     "Invalid or duplicate field name 'Qty' specified for the table 'Orders'"},
    {10050, "MOVARI_NOSUCHFILTER", "Invalid filter handle specified for the table 'Orders'"},
    {10051, "MOVARI_INVALIDFILTER",
     "Filter error for the table 'Orders' - bad token at line 7, column 12"},
    {10221, "MOVARI_LOCKREADLOCK", "Cannot read lock the lock file for the database 'Books'"},
    {10222, "MOVARI_LOCKREADUNLOCK", "Cannot read unlock the lock file for the database 'Books'"},
    {10223, "MOVARI_LOCKWRITELOCK", "Cannot write lock the lock file for the database 'Books'"},
    {10224, "MOVARI_LOCKWRITEUNLOCK", "Cannot write unlock the lock file for the database 'Books'"},
    {10225, "MOVARI_READLOCK", "Cannot read lock the table 'Orders'"},
    {10226, "MOVARI_READUNLOCK", "Cannot read unlock the table 'Orders'"},
    {10227, "MOVARI_WRITELOCK", "Cannot write lock the table 'Orders'"},
    {10228, "MOVARI_WRITEUNLOCK", "Cannot write unlock the table 'Orders'"},
    {10229, "MOVARI_TRANSLOCK", "Transaction cannot lock the database 'Books'"},
    {10230, "MOVARI_TRANSUNLOCK", "Transaction cannot unlock the database 'Books'"},
    {10241, "MOVARI_LOCKED", "Cannot lock the table 'Orders'"},
    {10242, "MOVARI_UNLOCKFAILED", "Cannot unlock the table or record in the table 'Orders'"},
    {10253, "MOVARI_NEEDEXCLACCESS", "The table 'Orders' must be opened exclusively"},
    {10258, "MOVARI_RECLOCKFAILED", "Cannot lock record in the table 'Orders'"},
    {10498, "MOVARI_NOTSUFFTABLERIGHTS",
     "Insufficient rights to the table 'Orders', a password is required"},
    {10753, "MOVARI_NOTABLOB", "Invalid BLOB field 'Qty' specified for the table 'Orders'"},
    {11010, "MOVARI_OSENOENT", "Table or backup file 'Orders' does not exist"},
    {11012, "MOVARI_OSEMFILE",
     "Too many operating system files open while attempting to open the table 'Orders'"},
    {11013, "MOVARI_OSEACCES", "Access denied to table or backup file 'Orders'"},
    {11014, "MOVARI_OSEBADF", "Invalid operating system file handle for the table 'Orders'"},
    {11016, "MOVARI_OSENOMEM",
     "There is insufficient operating system memory available for the current operation"},
    {11023, "MOVARI_OSENODEV",
     "Access denied to logical operating system device for the table 'Orders'"},
    {11025, "MOVARI_OSENOTSAM", "The table or backup file 'Orders' has been moved"},
    {11047, "MOVARI_OSUNKNOWN",
     "An unknown operating system error 5 occurred with the table or backup file 'Orders'"},
    {11276, "MOVARI_REMOTECOMMLOST",
     "The connection to the database server at 'srv1' has been lost"},
    {11277, "MOVARI_REMOTEENCRYPTREQ",
     "The database server at 'srv1' requires an encrypted connection"},
    {11279, "MOVARI_REMOTEUNKNOWN",
     "An unknown error ('bad token') occurred with the connection to the database server at "
     "'srv1', please check the server log"},
    {11280, "MOVARI_REMOTECONNECT",
     "A connection to the database server at 'srv1' cannot be established"},
    {11281, "MOVARI_REMOTENOLOGIN",
     "A connection to the database server at 'srv1' cannot be established, the server is not "
     "accepting new logins"},
    {11282, "MOVARI_REMOTEMAXCONNECT",
     "A connection to the database server at 'srv1' cannot be established, the maximum number of "
     "server or user connections has been reached"},
    {11283, "MOVARI_REMOTEADDRESSBLOCK",
     "A connection to the database server at 'srv1' cannot be established, the client address is "
     "blocked"},
    {11284, "MOVARI_REMOTECALLBACK", "An unknown error occurred"},
    {11285, "MOVARI_REMOTECALLBACKERR",
     "A server callback error occurred for the database server at 'srv1'"},
    {11286, "MOVARI_REMOTEVERSION",
     "A call to the database server at 'srv1' failed, the client engine version does not match the "
     "server"},
    {11287, "MOVARI_REMOTEINVLOGIN",
     "A connection to the database server at 'srv1' cannot be established, the login information "
     "provided is invalid"},
    {11288, "MOVARI_REMOTENOTAUTH",
     "The user 'ann' is not authorized to perform this operation with the database 'Books' on the "
     "database server at 'srv1'"},
    {11289, "MOVARI_REMOTENOTADMIN",
     "The user 'ann' is not authorized to perform administration functions on the database server "
     "at 'srv1'"},
    {11290, "MOVARI_REMOTEINVUSER", "The user name is either invalid or blank"},
    {11291, "MOVARI_REMOTENOUSER",
     "The user 'ann' does not exist on the database server at 'srv1'"},
    {11292, "MOVARI_REMOTEDUPUSER",
     "The user 'ann' already exists on the database server at 'srv1'"},
    {11293, "MOVARI_REMOTEINVDB", "The database name or directory is either invalid or blank"},
    {11294, "MOVARI_REMOTENODB",
     "The database 'Books' does not exist on the database server at 'srv1'"},
    {11295, "MOVARI_REMOTEDUPDB",
     "The database 'Books' already exists on the database server at 'srv1'"},
    {11296, "MOVARI_REMOTEINVDBUSER", "The database user name is either invalid or blank"},
    {11297, "MOVARI_REMOTENODBUSER",
     "The database user 'ann' does not exist for the database 'Books' on the database server at "
     "'srv1'"},
    {11298, "MOVARI_REMOTEDUPDBUSER",
     "The database user 'ann' already exists for the database 'Books' on the database server at "
     "'srv1'"},
    {11299, "", "The procedure name is either invalid or blank"},
    {11300, "", "The procedure 'Nightly' does not exist on the database server at 'srv1'"},
    {11301, "", "The procedure 'Nightly' already exists on the database server at 'srv1'"},
    {11302, "", "The procedure user name is either invalid or blank"},
    {11303, "",
     "The procedure user 'ann' does not exist for the database 'Nightly' on the database server at "
     "'srv1'"},
    {11304, "",
     "The procedure user 'ann' already exists for the database 'Nightly' on the database server at "
     "'srv1'"},
    {11305, "", "The event name is either invalid or blank"},
    {11306, "", "The event 'Purge' does not exist on the database server at 'srv1'"},
    {11307, "", "The event 'Purge' already exists on the database server at 'srv1'"},
    {11308, "MOVARI_REMOTEINVREQUEST",
     "An invalid or unknown request was made to the database server at 'srv1'"},
    {11309, "MOVARI_IMPORTERROR",
     "An error occurred during the import into the table 'Orders' - bad token"},
    {11310, "MOVARI_EXPORTERROR",
     "An error occurred during the export from the table 'Orders' - bad token"},
    {11312, "MOVARI_LOADSTREAMERROR",
     "An error occurred during the loading of a stream into the table 'Orders' - bad token"},
    {11313, "MOVARI_SAVESTREAMERROR",
     "An error occurred during the saving of the table 'Orders' to a stream - bad token"},
    {11314, "MOVARI_TRIGGERERROR",
     "An error occurred during a trigger on the table 'Orders' - bad token"},
    {11949, "MOVARI_SQLPARSE", "SQL parsing error - bad token at line 7, column 12"},
    {11950, "MOVARI_SQLEXEC", "SQL execution error - bad token"},
    {12035, "MOVARI_OLDVERSION", "The table 'Orders' is not the correct version"},
    {12036, "MOVARI_BADSIGNATURE", "The table or backup file 'Orders' is not valid"},
    {12292, "MOVARI_SEARCHCOLREQD",
     "Invalid field 'Qty' specified for the index 'ByDate' in the table 'Orders'"},
    {13060, "MOVARI_TABLEEXISTS", "The table 'Orders' already exists"},
    {15001, "MOVARI_COMPRESS", "Error compressing data"},
    {15002, "MOVARI_UNCOMPRESS", "Error uncompressing data"},
    {15878, "MOVARI_CANNOTLOADLDDRV",
     "The locale support for the table 'Orders' is not available or installed"},
};

ErrorContext FullContext() {
  ErrorContext c;
  c.remote_name = "srv1";
  c.user_name = "ann";
  c.database_name = "Books";
  c.table_name = "Orders";
  c.field_name = "Qty";
  c.index_name = "ByDate";
  c.message = "bad token";
  c.procedure_name = "Nightly";
  c.event_name = "Purge";
  c.line = 7;
  c.column = 12;
  return c;
}

// Turns a throw into a return value, so a test can check the exception with plain expectations.
// There is no return after the try block: the helper relies on RaiseError always throwing. An
// exception of another type is not caught here and fails the calling test. Each call is a real
// raise, so it uses up the errors captured on the calling thread and replaces what
// LastRaisedError() reports.
EMOVARIEngineError Raised(uint16_t code, const ErrorContext& context) {
  try {
    RaiseError(code, context);
  } catch (const EMOVARIEngineError& e) {
    // Returns a copy, because the caught object ends with its handler and a reference to it would
    // dangle.
    return e;
  }
}

TEST(EngineErrorTest, EveryCodeHasItsNameAndFilledText) {
  // Stops the test at once when the counts differ, since a code known to the engine but absent
  // from kGolden would otherwise pass unnoticed by the loop below.
  ASSERT_EQ(EngineErrorTable().size(), std::size(kGolden));
  const ErrorContext context = FullContext();
  for (const GoldenError& g : kGolden) {
    // Adds the code to the failure messages of this pass; without it a failed row could not be
    // told from its neighbours.
    SCOPED_TRACE(g.code);
    EXPECT_EQ(ErrorName(g.code), g.name);
    // The 5 is the operating-system error, handed over directly here. Among the golden texts only
    // that of 11047 shows it: "An unknown operating system error 5 occurred".
    EXPECT_EQ(ErrorMessageText(g.code, context, 5), g.text);
    // Has to be set again on each pass, because the raise that follows consumes it. Set once
    // before the loop, it would reach only the first row, and 11047 would be raised with error 0
    // and the wrong text.
    SetCapturedOSError(5);
    EMOVARIEngineError e = Raised(g.code, context);
    EXPECT_EQ(e.ErrorCode, g.code);
    // The number is written in plain decimal without padding, so code 0 gives "MOVARI Engine Error
    // # 0 An unknown error occurred".
    EXPECT_EQ(e.Message(), "MOVARI Engine Error # " + std::to_string(g.code) + " " + g.text);
  }
}

// Index and table both appear in this text, index first, while the context is filled by field
// name. The check therefore depends on the placeholders of the text and not on the order in which
// the fields were set.
TEST(EngineErrorTest, KeyViolationNamesIndexThenTableAndKeepsBothNames) {
  ErrorContext context;
  context.index_name = "ByName";
  context.table_name = "Customer";
  EMOVARIEngineError e = Raised(MOVARI_KEYVIOL, context);
  EXPECT_STREQ(e.what(),
               "MOVARI Engine Error # 9729 Duplicate key found in the index 'ByName' of the "
               "table 'Customer'");
  // The names also stay available as separate fields, so a handler need not cut them out of the
  // message.
  EXPECT_EQ(e.ErrorIndexName, "ByName");
  EXPECT_EQ(e.ErrorTableName, "Customer");
  EXPECT_EQ(e.ErrorCode, 9729u);
  EXPECT_EQ(GetErrorCode(e), 9729);
}

// Uses a context with no empty field, so a member left out of the copy shows up as an empty text
// or a zero.
TEST(EngineErrorTest, ContextFieldsAreCopiedIntoTheException) {
  EMOVARIEngineError e = Raised(MOVARI_INVALIDFILTER, FullContext());
  EXPECT_EQ(e.ErrorRemoteName, "srv1");
  EXPECT_EQ(e.ErrorUserName, "ann");
  EXPECT_EQ(e.ErrorDatabaseName, "Books");
  EXPECT_EQ(e.ErrorTableName, "Orders");
  EXPECT_EQ(e.ErrorFieldName, "Qty");
  EXPECT_EQ(e.ErrorIndexName, "ByDate");
  EXPECT_EQ(e.ErrorMessage, "bad token");
  EXPECT_EQ(e.ErrorProcedureName, "Nightly");
  EXPECT_EQ(e.ErrorEventName, "Purge");
  EXPECT_EQ(e.ErrorLine, 7);
  EXPECT_EQ(e.ErrorColumn, 12);
  // This text draws on four context values at once: table, message, line and column.
  EXPECT_EQ(e.Message(),
            "MOVARI Engine Error # 10051 Filter error for the table 'Orders' - bad token at "
            "line 7, column 12");
}

// Two limits work independently. The filled text is cut to 254 characters, while a text of the
// context is kept up to 255, so the exception's ErrorMessage can hold more than the message shows.
TEST(EngineErrorTest, LongTextsAreCutTo254AndContextTextsTo255) {
  ErrorContext context;
  // 300 characters exceed both limits, so each cut is seen to happen.
  context.message = std::string(300, 'x');
  const std::string text = ErrorMessageText(MOVARI_SQLEXEC, context);
  ASSERT_EQ(text.size(), 254u);
  // The fixed part "SQL execution error - " takes 22 characters, which leaves 254 - 22 = 232 for
  // the inserted message.
  EXPECT_EQ(text, "SQL execution error - " + std::string(254 - 22, 'x'));

  EMOVARIEngineError e = Raised(MOVARI_SQLEXEC, context);
  // The prefix is not counted in the 254. Here it adds 28 characters, giving a full message of
  // 282.
  EXPECT_EQ(e.Message(), "MOVARI Engine Error # 11950 " + text);
  EXPECT_EQ(e.ErrorMessage, std::string(255, 'x'));
  // The record of the last raise holds the cut context as well, not the 300 characters passed in.
  EXPECT_EQ(LastRaisedError().context.message, std::string(255, 'x'));

  // A text whose placeholders fill to exactly 254 characters is kept whole.
  context.message = std::string(254 - 22, 'y');
  // 22 + 232 = 254 lands exactly on the limit; a cut made one character too early would show here
  // and not in the case above.
  EXPECT_EQ(ErrorMessageText(MOVARI_SQLEXEC, context).size(), 254u);
  EXPECT_EQ(ErrorMessageText(MOVARI_SQLEXEC, context).back(), 'y');
}

// A name that looks like a format string must come out unchanged. If the filled text were run
// through a printf-style formatter once more, "%s" and "%u" would be taken as conversions with no
// arguments behind them.
TEST(EngineErrorTest, NamesAreFilledVerbatim) {
  ErrorContext context;
  context.table_name = "50%s %u off";
  EXPECT_EQ(ErrorMessageText(MOVARI_EOF, context),
            "End of table '50%s %u off' unexpectedly encountered");
}

// Covers both ways of having no text: 0 and 11284 are in the table, while 1, 12345 and 65535 are
// not. Raising an unlisted code still throws the normal exception and keeps the number in the
// message. 65535 is the largest value a uint16_t code can take.
TEST(EngineErrorTest, CodesWithoutTextGiveTheUnknownText) {
  for (uint16_t code : {0, 11284, 1, 12345, 65535}) {
    SCOPED_TRACE(code);
    EMOVARIEngineError e = Raised(code, FullContext());
    EXPECT_EQ(e.Message(),
              "MOVARI Engine Error # " + std::to_string(code) + " An unknown error occurred");
  }
  // An unlisted code gives an empty name and no error, so an empty name alone does not tell
  // whether the code exists; 11299 on the next line gives the same result.
  EXPECT_EQ(ErrorName(12345), "");
  EXPECT_EQ(ErrorName(11299), "");  // has a text but no constant name
  EXPECT_EQ(ErrorName(11284), "MOVARI_REMOTECALLBACK");
}

// Calls RaiseTableError directly, because the Raised helper goes through RaiseError with a full
// context.
TEST(EngineErrorTest, RaiseTableErrorNamesOnlyTheTable) {
  try {
    RaiseTableError(MOVARI_RECLOCKFAILED, "Invoice");
    // Reached only if the call comes back. Without it a RaiseTableError that did not throw would
    // skip the handler and let the test pass with nothing checked.
    FAIL() << "RaiseTableError returned";
  } catch (const EMOVARIEngineError& e) {
    EXPECT_STREQ(e.what(), "MOVARI Engine Error # 10258 Cannot lock record in the table 'Invoice'");
    EXPECT_EQ(e.ErrorTableName, "Invoice");
    // Fields other than the table name keep their defaults, an empty text and 0, so nothing from
    // an earlier raise leaks in.
    EXPECT_EQ(e.ErrorDatabaseName, "");
    EXPECT_EQ(e.ErrorLine, 0);
  }
}

// An exception that is not an engine error is reported as 11047, the code of MOVARI_OSUNKNOWN,
// whereas an engine error keeps its own code. Both forms of GetErrorCode are checked, the one
// taking an exception object and the one taking an exception_ptr.
TEST(EngineErrorTest, ForeignExceptionsGive11047) {
  EXPECT_EQ(GetErrorCode(std::runtime_error("x")), 11047);
  EXPECT_EQ(GetErrorCode(EDatabaseError("Cannot perform this operation on an active session")),
            11047);
  EXPECT_EQ(GetErrorCode(EMOVARIEngineError(MOVARI_EOF, {}, 0, 0)), MOVARI_EOF);

  // An int can be thrown too, so the exception_ptr form has to cope with something not derived
  // from std::exception.
  EXPECT_EQ(GetErrorCode(std::make_exception_ptr(42)), 11047);
  EXPECT_EQ(GetErrorCode(std::make_exception_ptr(std::bad_alloc())), 11047);
  // A null pointer holds no exception to look into, yet it must give the same fallback code.
  EXPECT_EQ(GetErrorCode(std::exception_ptr()), 11047);
  EXPECT_EQ(GetErrorCode(std::make_exception_ptr(EMOVARIEngineError(MOVARI_LOCKED, {}, 0, 0))),
            MOVARI_LOCKED);
}

// A captured error belongs to one raise. If it stayed behind, a later and unrelated error would
// report a system failure that had nothing to do with it.
TEST(EngineErrorTest, CapturedErrorsGoToTheNextRaiseOnly) {
  errno = ENOENT;
  // CaptureOSError returns the value it stores. The capture follows directly on the assignment
  // because a library call in between may change errno.
  EXPECT_EQ(CaptureOSError(), ENOENT);
  SetCapturedSocketError(10054);
  EMOVARIEngineError first = Raised(MOVARI_OSUNKNOWN, ErrorContext{.table_name = "a.dat"});
  EXPECT_EQ(first.OSErrorCode, ENOENT);
  EXPECT_EQ(first.SocketErrorCode, 10054);
  // The number in the text comes from the captured error; the context has no field for it. ENOENT
  // is converted at run time, so the test does not fix its value.
  EXPECT_EQ(first.Message(), "MOVARI Engine Error # 11047 An unknown operating system error " +
                                 std::to_string(ENOENT) +
                                 " occurred with the table or backup file 'a.dat'");
  EXPECT_EQ(LastRaisedError().os_error, ENOENT);

  // Nothing was captured since the first raise, so the same code now carries 0 for both errors,
  // and the record of the last raise is overwritten with 0 as well.
  EMOVARIEngineError second = Raised(MOVARI_OSUNKNOWN, ErrorContext{.table_name = "a.dat"});
  EXPECT_EQ(second.OSErrorCode, 0);
  EXPECT_EQ(second.SocketErrorCode, 0);
  EXPECT_EQ(LastRaisedError().os_error, 0);
}

// Checks both directions: the other thread does not see the 13 captured here, and its raise does
// not use it up.
TEST(EngineErrorTest, CapturedErrorsStayOnTheirThread) {
  SetCapturedOSError(13);
  // Starts at -1 so that a thread that never stored its result cannot be mistaken for the expected
  // 0.
  int32_t other_thread_os_error = -1;
  // Joining in the same statement ends the thread before the variable it writes by reference is
  // read.
  std::thread([&] { other_thread_os_error = Raised(MOVARI_OSEACCES, {}).OSErrorCode; }).join();
  EXPECT_EQ(other_thread_os_error, 0);
  EXPECT_EQ(Raised(MOVARI_OSEACCES, {}).OSErrorCode, 13);
}

// Two threads raise the same code with different contexts. If the context or the last-error record
// were shared, one thread would find the other's table or user name in its own exception.
TEST(EngineErrorTest, ThreadsRaisingAtOnceNeverMixTheirContexts) {
  constexpr int kRaises = 10000;
  // Each thread counts into its own int and makes no test assertion, so the threads share nothing
  // but the engine code under test.
  auto run = [](const std::string& tag, int* mismatches) {
    for (int i = 0; i < kRaises; ++i) {
      // Tag and index make the name unique across both threads and all passes, "alpha0" or
      // "beta9999" for instance, so a leftover from an earlier pass is noticed too.
      const std::string table = tag + std::to_string(i);
      ErrorContext context;
      context.table_name = table;
      context.user_name = tag;
      context.line = i;
      SetCapturedOSError(i);
      try {
        RaiseError(MOVARI_READLOCK, context);
      } catch (const EMOVARIEngineError& e) {
        // Read inside the handler, before this thread raises again and replaces the record.
        const EngineErrorState& last = LastRaisedError();
        const bool same =
            e.ErrorTableName == table && e.ErrorUserName == tag && e.ErrorLine == i &&
            e.OSErrorCode == i &&
            e.Message() ==
                "MOVARI Engine Error # 10225 Cannot read lock the table '" + table + "'" &&
            last.code == MOVARI_READLOCK && last.context.table_name == table &&
            last.context.user_name == tag && last.os_error == i;
        if (!same) ++*mismatches;
      }
    }
  };
  int mismatches_a = 0;
  int mismatches_b = 0;
  std::thread a(run, "alpha", &mismatches_a);
  std::thread b(run, "beta", &mismatches_b);
  // Both joins must come before the counters are read, since the threads write them through
  // pointers to these locals.
  a.join();
  b.join();
  EXPECT_EQ(mismatches_a, 0);
  EXPECT_EQ(mismatches_b, 0);
}

}  // namespace
}  // namespace kt7
