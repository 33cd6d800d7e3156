// The operator's commands on hostile or broken input: deep and huge bank
// files, an import stopped half-way, rows that all fail, control characters
// in what students typed, and a mistyped database name.
#include <gtest/gtest.h>

#include <cstdlib>

#include <chrono>
#include <csignal>
#include <ctime>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "Database.h"
#include "IndexState.h"
#include "QuestionBank.h"
#include "TestSupport.h"

namespace kelvora {
namespace {

using namespace std::chrono_literals;
using test::ReadFile;
using test::RunCommand;
using test::ServiceProcess;

bool Exists(const std::string& path)
{
    struct stat info {};
    return stat(path.c_str(), &info) == 0;
}

int ExitCode(int status)
{
    return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

int64_t QuestionCount(const std::string& path)
{
    Connection db;
    std::string error;
    return db.OpenExisting(path, error) ? CountQuestions(db) : -1;
}

// The answer a typed question finds in the database at path, or "<none>".
std::string AnswerFor(const std::string& path, std::string_view typed)
{
    Connection db;
    std::string error;
    if (!db.OpenExisting(path, error))
        return "<no database>";
    BankMatch match = FindBestMatch(db, typed);
    return match.found ? match.entry.answer : "<none>";
}

// What an import leaves while it rebuilds the trigram counts: its process
// id; here the id of a process that has ended, as an import killed mid-way.
std::string StaleCountsMarkOfAnEndedProcess()
{
    pid_t gone = fork();
    if (gone == 0)
        _exit(0);
    waitpid(gone, nullptr, 0);
    return "INSERT INTO bank_state VALUES ('trigram_counts_stale', " + std::to_string(gone) + ")";
}

class OperatorTest : public ::testing::Test {
protected:
    std::string Write(const std::string& name, const std::string& content)
    {
        std::string path = dir.Path(name);
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    // Runs the program and keeps its exit code; its output is returned.
    std::string Run(const std::vector<std::string>& arguments)
    {
        int status = 0;
        std::string output = RunCommand(arguments, dir.Path("command.out"), status);
        exitCode = ExitCode(status);
        return output;
    }

    test::TempDir dir;
    std::string db = dir.Database("bank.db");
    int exitCode = -1;
};

TEST_F(OperatorTest, DeeplyNestedJsonIsRefusedWithAReason)
{
    std::string arrays = std::string(10000, '[') + "\"x\"" + std::string(10000, ']');
    std::string objects;
    for (int i = 0; i < 10000; ++i)
        objects += "{\"a\":";
    objects += '1';
    objects.append(10000, '}');
    for (const std::string& answer : {arrays, objects}) {
        std::string path = Write("deep.json", "[{\"question\":\"水的化学式是什么\",\"answer\":\"H2O\"},"
                                              "{\"question\":\"很深的问题\",\"answer\":" +
                                                  answer + "}]");
        std::string output = Run({"import", "--db", db, path});
        EXPECT_EQ(exitCode, 1) << output;
        EXPECT_NE(output.find("nested deeper than"), std::string::npos) << output;
        // Refused as a whole: not even the entry before the deep one is stored.
        EXPECT_EQ(QuestionCount(db), 0);
    }
}

TEST_F(OperatorTest, OverlongRowsAreSkippedByLineWithMemoryBounded)
{
    // 64 MB in one field: the old reader held the file and its rows several
    // times over. Written in pieces, so the test itself stays small (a forked
    // child's peak counts what it shared with the test).
    struct HugeFile {
        const char* name;
        const char* before; // the text before the 64 MB field
        const char* after;
        const char* skipped;
        const char* summary;
    };
    const HugeFile files[] = {
        {"huge.csv", "question,answer\n水的化学式是什么,H2O\n\"很长的问题\",\"", "\"\n一年有多少个月,12个月\n",
         "line 3: skipped, the row is longer than 1048576 bytes", "2 added, 0 updated, 0 unchanged, 1 skipped"},
        {"huge.json", "[{\"question\":\"很长的答案\",\"answer\":\"",
         "\"},{\"question\":\"钢琴有多少个琴键\",\"answer\":\"88个\"}]",
         "line 1: skipped, a text is longer than 1048576 bytes", "1 added, 0 updated, 0 unchanged, 1 skipped"},
    };
    const std::string piece(1024 * 1024, 'x');
    for (const HugeFile& file : files) {
        std::string path = dir.Path(file.name);
        {
            std::ofstream out(path, std::ios::binary);
            out << file.before;
            for (int i = 0; i < 64; ++i)
                out << piece;
            out << file.after;
        }
        ServiceProcess import({"import", "--db", db, path}, path + ".out");
        int status = import.WaitForExit(60s);
        std::string output = ReadFile(path + ".out");
        EXPECT_EQ(ExitCode(status), 0) << output;
        EXPECT_NE(output.find(file.skipped), std::string::npos) << output;
        EXPECT_NE(output.find(file.summary), std::string::npos) << output;
        EXPECT_LT(import.PeakKilobytes(), 40 * 1024) << "peak memory of the import, KB";
        std::cout << "[ info     ] import of " << file.name << " with a 64 MB field: peak " << import.PeakKilobytes()
                  << " KB\n";
    }
    EXPECT_EQ(QuestionCount(db), 3);
}

// Interrupts an import of a bank big enough to take a while, as soon as its
// first questions are committed, then checks that the next import completes it.
TEST_F(OperatorTest, ImportStoppedBySigtermIsCompletedByImportingAgain)
{
    if (test::OnPostgres())
        GTEST_SKIP() << "SQLite trigram counts";
    std::string csv = "question,answer\n";
    for (int i = 0; i < 30000; ++i) {
        csv += "第" + std::to_string(i) + "号城市的市花是哪一种花卉植物,花" + std::to_string(i) + "\n";
    }
    csv += "中国的首都是哪座城市？,北京\n";
    std::string bank = Write("bank.csv", csv);

    bool interrupted = false;
    {
        ServiceProcess import({"import", "--db", db, bank}, dir.Path("import1.out"));
        auto deadline = std::chrono::steady_clock::now() + 30s;
        while (std::chrono::steady_clock::now() < deadline) {
            Connection reader;
            std::string error;
            if (reader.OpenExisting(db, error) && TrigramCountsStaleOwner(reader) == import.Pid()) {
                interrupted = import.Signal(SIGTERM);
                break;
            }
            if (import.WaitForExit(0ms) != -1)
                break; // done before it could be caught
            std::this_thread::sleep_for(2ms);
        }
        int status = import.WaitForExit(30s);
        ASSERT_NE(status, -1);
        if (interrupted) {
            EXPECT_TRUE(WIFSIGNALED(status)) << status;
        }
    }
    if (!interrupted)
        GTEST_SKIP() << "the import finished before it could be interrupted";
    EXPECT_LT(QuestionCount(db), 30001);

    std::string output = Run({"stats", "--db", db});
    EXPECT_NE(output.find("fuzzy index:              behind"), std::string::npos) << output;

    output = Run({"import", "--db", db, bank});
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_EQ(QuestionCount(db), 30001);
    EXPECT_EQ(Run({"stats", "--db", db}).find("fuzzy index"), std::string::npos);
    // Typed variants match again: the counts were rebuilt even where nothing was new.
    EXPECT_EQ(AnswerFor(db, "中国的首都是那座城市"), "北京");
    EXPECT_EQ(AnswerFor(db, "第29999号城市的市花是哪一种花卉植物呢"), "花29999");
    Connection reader;
    std::string error;
    ASSERT_TRUE(reader.OpenExisting(db, error));
    EXPECT_EQ(TrigramCountsStaleOwner(reader), 0);

    // Once more: all unchanged, and still matching.
    output = Run({"import", "--db", db, bank});
    EXPECT_NE(output.find(": 0 added, 0 updated, 30001 unchanged"), std::string::npos) << output;
    EXPECT_EQ(AnswerFor(db, "中国的首都是那座城市"), "北京");
}

// An import stopped in its last moments: every question committed, the
// counts not yet rebuilt. Importing again finds everything unchanged and
// must still rebuild them.
TEST_F(OperatorTest, ImportingAgainRebuildsCountsEvenWhenAllIsUnchanged)
{
    if (test::OnPostgres())
        GTEST_SKIP() << "SQLite trigram counts";
    std::string output = Run({"import", "--db", db, KELVORA_SAMPLE_BANK});
    ASSERT_EQ(exitCode, 0) << output;
    std::string staleMark = StaleCountsMarkOfAnEndedProcess();
    {
        Connection writer;
        ASSERT_TRUE(writer.Open(db));
        ASSERT_TRUE(writer.Exec("DELETE FROM trigram_counts") && writer.Exec(staleMark));
    }
    ASSERT_EQ(AnswerFor(db, "中国的首都是那座城市"), "<none>");

    output = Run({"import", "--db", db, KELVORA_SAMPLE_BANK});
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find(": 0 added, 0 updated, 72 unchanged, 0 skipped"), std::string::npos) << output;
    EXPECT_EQ(AnswerFor(db, "中国的首都是那座城市"), "北京");
}

TEST_F(OperatorTest, ServerRebuildsCountsAnImportLeftBehind)
{
    if (test::OnPostgres())
        GTEST_SKIP() << "SQLite trigram counts";
    ASSERT_TRUE(test::ImportSampleBank(db));
    // What an import killed between its last batch and the rebuild leaves:
    // a new question, the counts without it, and the mark of a process now gone.
    std::string staleMark = StaleCountsMarkOfAnEndedProcess();
    {
        Connection writer;
        ASSERT_TRUE(writer.Open(db));
        ASSERT_TRUE(writer.Exec("BEGIN IMMEDIATE"));
        ASSERT_EQ(UpsertQuestion(writer, {"澳大利亚的国宝动物是什么？", "考拉", "", ""}, 1), UpsertOutcome::Added);
        ASSERT_TRUE(writer.Exec("DELETE FROM trigram_counts") && writer.Exec(staleMark) && writer.Exec("COMMIT"));
    }
    ASSERT_EQ(AnswerFor(db, "澳大利亚国宝动物是什么"), "<none>");

    int port = test::FreePort();
    ServiceProcess serve({"serve", "--listen", "127.0.0.1:" + std::to_string(port), "--db", db}, dir.Path("serve.out"));
    ASSERT_TRUE(test::WaitUntilHealthy(port, 10s)) << ReadFile(dir.Path("serve.out"));
    auto deadline = std::chrono::steady_clock::now() + 10s;
    while (AnswerFor(db, "澳大利亚国宝动物是什么") != "考拉" && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(AnswerFor(db, "澳大利亚国宝动物是什么"), "考拉");
    EXPECT_EQ(AnswerFor(db, "中国的首都是那座城市"), "北京");
}

TEST_F(OperatorTest, MarkOfALiveProcessIsAbandonedOnlyWhenOld)
{
    if (test::OnPostgres())
        GTEST_SKIP() << "SQLite trigram counts";
    Connection writer;
    ASSERT_TRUE(writer.Open(db));
    const int64_t now = std::time(nullptr);
    // The parent of the tests is alive: its mark stands while it is recent.
    const std::string live = std::to_string(getppid());
    ASSERT_TRUE(writer.Exec("INSERT INTO bank_state VALUES ('trigram_counts_stale', " + live +
                            "), ('trigram_counts_stale_at', " + std::to_string(now - 60) + ")"));
    EXPECT_FALSE(TrigramCountsAbandoned(writer, now));
    EXPECT_TRUE(TrigramCountsAbandoned(writer, now + 7200));
    ASSERT_TRUE(RebuildTrigramCounts(writer));
    EXPECT_EQ(TrigramCountsStaleOwner(writer), 0);
    EXPECT_FALSE(TrigramCountsAbandoned(writer, now + 7200));
}

TEST_F(OperatorTest, ImportThatStoresNothingFails)
{
    std::string skipped = Write("skipped.csv", "question,answer\n,没有题目\n空答案,\n加群的问题,加微信\n");
    std::string output = Run({"import", "--db", db, skipped});
    EXPECT_EQ(exitCode, 1) << output;
    EXPECT_NE(output.find("0 added, 0 updated, 0 unchanged, 3 skipped"), std::string::npos) << output;
    EXPECT_NE(output.find("nothing imported"), std::string::npos) << output;

    std::string headerOnly = Write("header.csv", "question,answer\n");
    Run({"import", "--db", db, headerOnly});
    EXPECT_EQ(exitCode, 1);

    // One usable row is a success, even among skipped ones; unchanged counts too.
    std::string mixed = Write("mixed.csv", "question,answer\n,没有题目\n水的化学式是什么,H2O\n");
    Run({"import", "--db", db, mixed});
    EXPECT_EQ(exitCode, 0);
    Run({"import", "--db", db, mixed});
    EXPECT_EQ(exitCode, 0);
}

TEST_F(OperatorTest, UnansweredEscapesWhatStudentsTyped)
{
    ASSERT_TRUE(test::ImportSampleBank(db));
    {
        Connection writer;
        ASSERT_TRUE(writer.Open(db));
        Statement& insert = writer.Cached("INSERT INTO misses VALUES (?1, ?2, ?3, 1, 2)");
        const std::pair<std::string, int64_t> typed[] = {
            {"\x1b]0;owned\x07\x1b[2J红色\x1b[31m", 9},
            {"第一行\n9\t1970-01-01 00:00:02Z\t伪造的一行", 8},
            {"回车\r覆盖 \xe2\x80\xae倒序\xc2\x9b 反斜杠\\", 7},
        };
        int n = 0;
        for (const auto& [question, asked] : typed) {
            insert.Bind(1, "norm" + std::to_string(n++)).Bind(2, question).Bind(3, asked);
            ASSERT_TRUE(insert.Run());
        }
    }
    std::string output = Run({"unanswered", "--db", db});
    EXPECT_EQ(exitCode, 0);
    EXPECT_EQ(output, "9\t1970-01-01 00:00:02Z\t\\x1B]0;owned\\x07\\x1B[2J红色\\x1B[31m\n"
                      "8\t1970-01-01 00:00:02Z\t第一行\\n9\\t1970-01-01 00:00:02Z\\t伪造的一行\n"
                      "7\t1970-01-01 00:00:02Z\t回车\\r覆盖 \\u202E倒序\\u009B 反斜杠\\\\\n");
}

TEST_F(OperatorTest, ReadOnlyCommandsOnAMissingDatabaseCreateNothing)
{
    if (test::OnPostgres())
        GTEST_SKIP() << "database files";
    std::string typo = dir.Path("typo.db");
    for (const char* command : {"stats", "unanswered"}) {
        std::string output = Run({command, "--db", typo});
        EXPECT_EQ(exitCode, 1) << command;
        EXPECT_NE(output.find("no database at " + typo), std::string::npos) << output;
        EXPECT_FALSE(Exists(typo)) << command;
        EXPECT_FALSE(Exists(typo + "-wal"));
        EXPECT_FALSE(Exists(typo + "-shm"));
    }
    // A file that is not the service's database is left as it was.
    std::string other = Write("notes.txt", "");
    std::string output = Run({"stats", "--db", other});
    EXPECT_EQ(exitCode, 1);
    EXPECT_NE(output.find("not a kelvora-service database"), std::string::npos) << output;
    EXPECT_EQ(ReadFile(other), "");

    // And an existing database is read, even while the server is not running.
    ASSERT_TRUE(test::ImportSampleBank(db));
    output = Run({"stats", "--db", db});
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find("questions in bank:        72"), std::string::npos) << output;
}

// --database names either store; anything else is a usage error, and a
// password in a PostgreSQL URI is not printed.
TEST_F(OperatorTest, DatabaseOptionTakesAFileOrAPostgresUri)
{
    ASSERT_TRUE(test::ImportSampleBank(db));
    std::string location = test::OnPostgres() ? db : "sqlite:" + db;
    std::string output = Run({"stats", "--database", location});
    EXPECT_EQ(exitCode, 0) << output;
    EXPECT_NE(output.find("questions in bank:        72"), std::string::npos) << output;
    output = Run({"stats", "--database", dir.Path("plain.db")});
    EXPECT_EQ(exitCode, 2) << output;
    EXPECT_NE(output.find("--database"), std::string::npos) << output;
    output = Run({"import", "--database", "postgresql://kelvora:hunter2secret@127.0.0.1:1/nowhere?connect_timeout=2",
                  KELVORA_SAMPLE_BANK});
    EXPECT_EQ(exitCode, 1) << output;
    EXPECT_EQ(output.find("hunter2secret"), std::string::npos) << output;
    output = Run({"serve", "--database", "postgresql://kelvora@127.0.0.1:1/nowhere"});
    if (std::getenv("KELVORA_SERVICE_SECRET") == nullptr) {
        EXPECT_EQ(exitCode, 2) << output; // the instances' shared secret is not made up by one of them
        EXPECT_NE(output.find("shared secret"), std::string::npos) << output;
    }
}

} // namespace
} // namespace kelvora
