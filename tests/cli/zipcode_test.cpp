// hojinavi-cli zipcode over small local files: the three modes, and the messages
// for bad input.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "tests/support/test_files.h"
#include "tests/postara_engine/office/office_test_util.h"
#include "tests/support/test_https_server.h"

namespace hojinavi::postara_engine {
namespace {

namespace fs = std::filesystem;
using test::office::read_file;
using test::office::write_file;

// Runs the zipcode command as a child process over a tiny address file and a tiny office file, and
// checks its exit code, stdout and stderr. The fixture writes both data files into a fresh folder
// for each test; run() feeds the input lines through stdin and gathers the three results in this
// struct. The same three input lines serve the tests of the modes, so their outputs can be
// compared line by line. The error cases reuse the fixture with one argument line each and look
// for a piece of the message.
struct CommandRun {
  int status = -1;
  std::string out;
  std::string err;
};

class ZipcodeCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = test::make_temp_dir("hojinavi-cli-zipcode-");
    // Address data in UTF-8, as Japan Post writes it.
    write_file(
        dir_ / "ken_all.csv",
        "13101,\"100  "
        "\",\"1000000\",\"ﾄｳｷｮｳﾄ\",\"ﾁﾖﾀﾞｸ\",\"ｲｶﾆｹｲｻｲｶﾞﾅｲﾊﾞｱｲ\",\"東京都\",\"千代田区\",\"以下に掲載がない場合\",0,0,"
        "0,0,0,0\r\n"
        "13101,\"100  \",\"1000004\",\"ﾄｳｷｮｳﾄ\",\"ﾁﾖﾀﾞｸ\",\"ｵｵﾃﾏﾁ\",\"東京都\",\"千代田区\",\"大手町\",0,0,1,0,0,0\r\n"
        "13101,\"100  "
        "\",\"1000005\",\"ﾄｳｷｮｳﾄ\",\"ﾁﾖﾀﾞｸ\",\"ﾏﾙﾉｳﾁ\",\"東京都\",\"千代田区\",\"丸の内\",0,0,1,0,0,0\r\n");
    // The two offices differ in nothing but their code, 1008001 and 1008002, so a search by name
    // and address cannot settle on one and answers "***". The "2 rows" expected on stderr below
    // are these.
    write_file(
        dir_ / "jigyosyo.csv",
        test::office::office_file({{"株式会社　見本商事", "東京都", "千代田区", "大手町", "１丁目１－１", "1008001"},
                                   {"株式会社　見本商事", "東京都", "千代田区", "大手町", "１丁目１－１", "1008002"}}));
  }
  void TearDown() override { fs::remove_all(dir_); }

  // Writes the input to in.txt, then runs the command with all three streams redirected to files
  // in the test folder. in.txt exists before the command starts, and one of the error cases relies
  // on that by naming it as the office file. A second call overwrites the files of the first, but
  // the returned strings are copies and stay valid.
  CommandRun run(const std::string& args, const std::string& input) const {
    write_file(dir_ / "in.txt", input);
    // The paths are quoted for the shell, since the temporary folder's path may contain spaces.
    const std::string command = test::cli_program() + " zipcode " + args + " < \"" + (dir_ / "in.txt").string() +
                                "\" > \"" + (dir_ / "out.txt").string() + "\" 2> \"" + (dir_ / "err.txt").string() +
                                "\"";
    CommandRun result;
    result.status = test::run_shell(command);
    result.out = test::read_command_output(dir_ / "out.txt");
    result.err = test::read_command_output(dir_ / "err.txt");
    return result;
  }
  std::string files() const {
    return "--ken-all \"" + (dir_ / "ken_all.csv").string() + "\" --jigyosyo \"" + (dir_ / "jigyosyo.csv").string() +
           "\"";
  }

  fs::path dir_;
};

// Each line is an address, a tab and an office name. The three lines are chosen to end in three
// different ways.
const std::string INPUT =
    "東京都千代田区大手町1-1-1\t（株）見本商事\n"  // one name and address under two codes
    "東京都千代田区丸の内1-1\t架空商店\n"          // no office: the address search
    "東京都千代田区永田町1-7-1\t架空商店\n";       // the municipality's remaining code

TEST_F(ZipcodeCommand, CollectAsksTheOfficeSearchFirstAndWritesNnnNnnn) {
  const CommandRun r = run(files(), INPUT);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "***\n100-0005\n100-0000\n");
  EXPECT_NE(r.err.find("lookups per second"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("office data (2 rows) ready in"), std::string::npos) << r.err;
  // Without --mode the command collects, so naming that mode must not change the output.
  EXPECT_EQ(run(files() + " --mode collect", INPUT).out, r.out);
}

TEST_F(ZipcodeCommand, AddressAndOfficeModesWriteTheRawAnswers) {
  EXPECT_EQ(run(files() + " --mode address", INPUT).out, "1000004\n1000005\n1000000\n");
  EXPECT_EQ(run(files() + " --mode office", INPUT).out, "***\n---\n---\n");
}

TEST_F(ZipcodeCommand, ZipArchivesAreReadToo) {
  // The archives hold the same bytes as the plain files, so the output must be the same as in the
  // collect test.
  ASSERT_TRUE(test::write_zip(dir_ / "ken_all.zip", {{"utf_ken_all.csv", read_file(dir_ / "ken_all.csv")}}));
  ASSERT_TRUE(test::write_zip(dir_ / "jigyosyo.zip", {{"JIGYOSYO.CSV", read_file(dir_ / "jigyosyo.csv")}}));
  const CommandRun r = run(
      "--ken-all \"" + (dir_ / "ken_all.zip").string() + "\" --jigyosyo \"" + (dir_ / "jigyosyo.zip").string() + "\"",
      INPUT);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "***\n100-0005\n100-0000\n");
}

TEST_F(ZipcodeCommand, LineWithoutTabIsReportedAndKeepsItsPlace) {
  const CommandRun r =
      run(files(), "東京都千代田区丸の内1-1\t架空\n東京都千代田区丸の内1-1\n東京都千代田区丸の内1-1\t架空\n");
  // One bad line makes the exit code 1, but the lines around it are still answered. The bad one
  // leaves an empty line, so output line n still belongs to input line n.
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "100-0005\n\n100-0005\n");
  EXPECT_NE(r.err.find("line 2: no tab"), std::string::npos) << r.err;
}

// One faulty call. In the cases below, status 2 goes with a command line that is itself wrong, and
// status 1 with a data file that is missing or cannot be read.
struct BadArguments {
  const char* what;
  const char* args;  // {DIR} stands for the test folder
  int status;
  const char* message;
};
// Shown by GoogleTest (and in ctest's test names) as its description.
void PrintTo(const BadArguments& c, std::ostream* os) { *os << c.what; }

class ZipcodeCommandErrors : public ZipcodeCommand, public ::testing::WithParamInterface<BadArguments> {};

TEST_P(ZipcodeCommandErrors, ExplainsTheProblem) {
  std::string args = GetParam().args;
  // Replaces each {DIR}; 5 is the length of that mark. The loop ends because the folder's path
  // does not contain the mark itself.
  for (std::size_t at; (at = args.find("{DIR}")) != std::string::npos;) args.replace(at, 5, dir_.string());
  const CommandRun r = run(args, INPUT);
  EXPECT_EQ(r.status, GetParam().status) << GetParam().what;
  EXPECT_EQ(r.out, "") << GetParam().what;
  // Looked for as a part of stderr, because the folder in the full message differs from run to
  // run. That is why the expected texts start at the file name.
  EXPECT_NE(r.err.find(GetParam().message), std::string::npos) << GetParam().what << ": " << r.err;
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ZipcodeCommandErrors,
    ::testing::Values(BadArguments{"missing address file", "--ken-all {DIR}/nothing.csv --jigyosyo {DIR}/jigyosyo.csv",
                                   1, "nothing.csv\" does not exist"},
                      BadArguments{"missing office file", "--ken-all {DIR}/ken_all.csv --jigyosyo {DIR}/nothing.zip", 1,
                                   "nothing.zip\" does not exist"},
                      BadArguments{"unreadable office file", "--ken-all {DIR}/ken_all.csv --jigyosyo {DIR}/in.txt", 1,
                                   "cannot read the office data"},
                      BadArguments{"no --ken-all", "--jigyosyo {DIR}/jigyosyo.csv", 2, "--ken-all PATH is required"},
                      BadArguments{"no --jigyosyo", "--ken-all {DIR}/ken_all.csv", 2, "--jigyosyo PATH is required"},
                      BadArguments{"unknown mode",
                                   "--ken-all {DIR}/ken_all.csv --jigyosyo {DIR}/jigyosyo.csv --mode fast", 2,
                                   "unknown mode \"fast\""},
                      BadArguments{"unknown argument", "--ken-all {DIR}/ken_all.csv --jigyosyo {DIR}/jigyosyo.csv -x",
                                   2, "unknown argument \"-x\""}),
    test::office::NameFromWhat());

}  // namespace
}  // namespace hojinavi::postara_engine
