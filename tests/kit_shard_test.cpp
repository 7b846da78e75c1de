// ./kit check --class --shard and --merge: a class checked in shards, each
// shard's index from the command line or from a scheduler's variable, and
// merged into what one run of the whole class prints and writes; and the
// merges the kit refuses.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "kit_workspace.h"

namespace {

namespace fs = std::filesystem;
using kit_test::shown;
using namespace std::chrono_literals;

// A run waits for its slowest case (the example's loop: 1 s of CPU time).
constexpr auto check_limit = 100s;

const std::string exercise = EXERCISES_DIR "/soma";

// A text with what depends on time left out: the times (the kit's JSON and
// JUnit's), and the registers in the fault report of a program that its CPU
// limit stopped somewhere in a loop.
std::string timeless(const std::string& text) {
  static const std::regex time(R"((time"?[=:] ?"?)[0-9.]+)");
  static const std::regex registers(R"(([A-Z][A-Z0-9]{1,2} = )[0-9A-F]{8,16}\b)");
  return std::regex_replace(std::regex_replace(text, time, "$1T"), registers, "$1R");
}

class KitShard : public testing::Test {
 protected:
  kit_test::kit_workspace workspace{KIT_PATH, KIT_BUILD_DIR};

  kit_test::kit_outcome check(std::vector<std::string> args,
                              const std::vector<std::string>& assignments = {}) {
    args.insert(args.begin(), "check");
    return workspace.kit(args, "", assignments, check_limit);
  }

  std::string file(const std::string& path) const { return kit_test::read_file(workspace.dir() / path); }
};

// The example's class (a pass, a fail with its diff, a timeout, a build that
// fails, a submission of two sources) and an entry with no source, a link
// in a folder, its cases with points and a hidden one, in three shards,
// which take their index each from another scheduler's variable, or from
// the command line: merged, they print and write every output that the
// whole class's run does, byte for byte, the lines on what was left out too.
TEST_F(KitShard, MergedShardsGiveTheRunOfTheWholeClass) {
  for (const char* name : {"bases.t", "negativos.t", "positivos.t"})
    workspace.write({std::string("cases/") + name, kit_test::read_file(exercise + "/soma.tests/" + name)});
  workspace.write({"cases/points.toml", "[bases]\npoints = 2\n\n[positivos]\npoints = 1.5\nhidden = true\n"});
  for (const char* name :
       {"ana/soma.asm", "ana/texto.asm", "bruno.asm", "carla.asm", "davi.asm", "elisa/soma.asm"})
    workspace.write({std::string("class/") + name, kit_test::read_file(exercise + "/submissions/" + name)});
  workspace.write({"class/zeca.pdf", "%PDF-1.4\n"});
  fs::create_symlink("../bruno.asm", workspace.dir() / "class" / "ana" / "bruno.asm");
  const std::string submissions = "class";
  const auto outputs = [](const std::string& run) {
    return std::vector<std::string>{"--csv",       run + ".csv", "--report",   run + "-reports", "--json",
                                    run + ".json", "--junit",    run + ".xml", "--tap"};
  };
  std::vector<std::string> args = {"--class", "--cpu", "1", "cases", submissions};
  const auto whole_outputs = outputs("whole");
  args.insert(args.begin() + 1, whole_outputs.begin(), whole_outputs.end());
  const auto whole = check(args);
  ASSERT_EQ(whole.status, 0) << whole.shown();

  fs::create_directory(workspace.dir() / "shards");
  const struct {
    std::string shard;
    std::vector<std::string> assignments;
    std::vector<std::string> names;
  } shards[] = {
      {"/3", {"SLURM_ARRAY_TASK_ID=0"}, {"ana", "davi.asm"}},
      {"/3", {"JOB_COMPLETION_INDEX=1"}, {"bruno.asm", "elisa"}},
      {"/", {"AWS_BATCH_JOB_ARRAY_INDEX=2", "AWS_BATCH_JOB_ARRAY_SIZE=3"}, {"carla.asm", "zeca.pdf"}},
  };
  for (size_t i = 0; i < std::size(shards); ++i) {
    const std::string results = "shards/" + std::to_string(i) + ".json";
    const auto shard = check(
        {"--class", "--cpu", "1", "--shard", shards[i].shard, "--results", results, "cases", submissions},
        shards[i].assignments);
    EXPECT_EQ(shard.status, 0) << shard.shown();
    // The shard's table: a header, then a row for each of its submissions,
    // then, after a blank line, its summary.
    std::istringstream table(shard.output);
    std::vector<std::string> names;
    std::string row;
    std::getline(table, row);
    while (std::getline(table, row) && !row.empty()) names.push_back(row.substr(0, row.find(' ')));
    EXPECT_EQ(names, shards[i].names) << shard.shown();
  }

  args = {"--merge", "shards"};
  const auto merged_outputs = outputs("merged");
  args.insert(args.begin() + 1, merged_outputs.begin(), merged_outputs.end());
  const auto merged = check(args);
  EXPECT_EQ(timeless(merged.shown()), timeless(whole.shown()));
  // Two runs of a case take different times; the merge keeps each shard's.
  for (const char* extension : {".csv", ".json", ".xml"}) {
    EXPECT_EQ(timeless(file(std::string("merged") + extension)),
              timeless(file(std::string("whole") + extension)))
        << extension;
  }
  std::vector<std::string> reports;
  for (const auto& entry : fs::directory_iterator(workspace.dir() / "whole-reports")) {
    const auto name = entry.path().filename().string();
    reports.push_back(name);
    EXPECT_EQ(timeless(file("merged-reports/" + name)), timeless(file("whole-reports/" + name))) << name;
  }
  EXPECT_EQ(reports.size(), 6u);
  EXPECT_EQ(merged.errors.substr(0, merged.errors.find("\nsubmission")),
            "kit: ana/bruno.asm skipped: a link, not followed\n"
            "kit: zeca.pdf skipped: neither a folder nor an .asm file");
  // The files themselves, named one by one in any order, merge the same.
  EXPECT_EQ(timeless(check({"--merge", "--tap", "shards/2.json", "shards/0.json", "shards/1.json"}).shown()),
            timeless(whole.shown()));
}

// Submissions checked again, after a regrade request, into the class's
// results (--only): the results, and every output written from them, are a
// run of the whole class's, byte for byte but the times; the named
// submissions may come last, before the cases and the folder.
TEST_F(KitShard, SubmissionsCheckedAgainGiveTheRunOfTheWholeClass) {
  const std::string submissions = exercise + "/submissions";
  const auto outputs = [](const std::string& run) {
    return std::vector<std::string>{"--csv",  run + ".csv",  "--report", run + "-reports", "--json",
                                    run + ".json", "--junit", run + ".xml",    "--html",
                                    run + ".html", "--summary", run + "-summary.csv", "--tap"};
  };
  std::vector<std::string> args = {"--class", "--cpu", "1", "--results", "whole-results.json"};
  const auto whole_outputs = outputs("whole");
  args.insert(args.end(), whole_outputs.begin(), whole_outputs.end());
  args.insert(args.end(), {exercise + "/soma.tests", submissions});
  const auto whole = check(args);
  ASSERT_EQ(whole.status, 0) << whole.shown();
  workspace.write({"again-results.json", file("whole-results.json")});

  args = {"--class", "--cpu", "1", "--results", "again-results.json"};
  const auto again_outputs = outputs("again");
  args.insert(args.end(), again_outputs.begin(), again_outputs.end());
  args.insert(args.end(), {"--only", "bruno.asm", "carla.asm", exercise + "/soma.tests", submissions});
  const auto again = check(args);
  EXPECT_EQ(timeless(again.shown()), timeless(whole.shown()));
  for (const char* name : {"-results.json", ".csv", ".json", ".xml", ".html", "-summary.csv",
                           "-reports/bruno.asm.txt", "-reports/carla.asm.txt", "-reports/ana.txt"}) {
    EXPECT_EQ(timeless(file(std::string("again") + name)), timeless(file(std::string("whole") + name))) << name;
  }
  // Only the named submissions' times changed: their records were replaced.
  EXPECT_NE(file("again-results.json"), file("whole-results.json"));
}

// Shards that do not belong together, and files that are not a shard's
// results, and shards that cannot be: one line, status 2, no CSV written
// for a refused merge. The shards are of a class
// of one submission, whose shard 1 of 2 has none to build.
TEST_F(KitShard, RefusesShardsThatDoNotBelongTogether) {
  workspace.write({"cases/zero.t", "  $ \"$PROG\"\n  0\n"});
  workspace.write({"other/zero.t", "  $ \"$PROG\"\n  1\n"});
  workspace.write({"pointed/zero.t", "  $ \"$PROG\"\n  0\n"});
  workspace.write({"pointed/points.toml", "[zero]\npoints = 2\n"});
  workspace.write({"class/late.asm", "section .text\n"});
  workspace.write({"notes.txt", "not JSON\n"});
  workspace.write({"other.json", "{\"format\": \"something-else\"}\n"});
  workspace.write({"bare.json", "{\"format\": \"kit-check-results\", \"version\": 1}\n"});
  fs::create_directories(workspace.dir() / "empty");
  fs::create_directories(workspace.dir() / "none");
  const struct {
    std::string file;
    std::vector<std::string> args;
  } shards[] = {
      {"a0.json", {"--shard", "0/2", "cases", "empty"}},
      {"a1.json", {"--shard", "1/2", "cases", "empty"}},
      {"count.json", {"--shard", "1/3", "cases", "empty"}},
      {"cases.json", {"--shard", "1/2", "other", "empty"}},
      {"limits.json", {"--shard", "1/2", "--cpu", "3", "cases", "empty"}},
      {"points.json", {"--shard", "1/2", "pointed", "empty"}},
      {"class.json", {"--shard", "1/2", "cases", "class"}},
  };
  for (const auto& shard : shards) {
    std::vector<std::string> args = {"--class", "--results", shard.file};
    args.insert(args.end(), shard.args.begin(), shard.args.end());
    ASSERT_EQ(check(args).status, 0) << shard.file;
  }
  const std::string a0 = file("a0.json");
  const std::string version = "\"version\": 1";
  workspace.write({"v2.json", std::string(a0).replace(a0.find(version), version.size(), "\"version\": 2")});
  const std::string index = "\"index\": 0";
  workspace.write({"a9.json", std::string(a0).replace(a0.find(index), index.size(), "\"index\": 9")});

  const struct {
    std::vector<std::string> args;
    std::vector<std::string> assignments;
    std::string line;
  } refusals[] = {
      {{"--merge", "a0.json"}, {}, "kit: shard 1 of 2 missing\n"},
      {{"--merge", "a0.json", "a1.json", "a0.json"},
       {},
       "kit: shard 0 of 2 is given twice: a0.json and a0.json\n"},
      {{"--merge", "a0.json", "count.json"}, {}, "kit: count.json: shard 1 of 3, but a0.json is of 2\n"},
      {{"--merge", "a0.json", "cases.json"},
       {},
       "kit: cases.json: checked against other cases than a0.json\n"},
      {{"--merge", "a0.json", "limits.json"},
       {},
       "kit: limits.json: checked under other limits than a0.json\n"},
      {{"--merge", "a0.json", "points.json"},
       {},
       "kit: points.json: checked with another points file than a0.json\n"},
      {{"--merge", "a0.json", "class.json"},
       {},
       "kit: class.json: a shard of another class than a0.json (the folders of submissions differ)\n"},
      {{"--merge", "notes.txt"}, {}, "kit: notes.txt: not the results of a shard (not JSON)\n"},
      {{"--merge", "other.json"},
       {},
       "kit: other.json: not the results of a shard (no format kit-check-results)\n"},
      {{"--merge", "v2.json"}, {}, "kit: v2.json: results of version 2; this kit reads version 1\n"},
      {{"--merge", "bare.json"},
       {},
       "kit: bare.json: results that the kit did not write as they stand (a part is missing or of another "
       "kind)\n"},
      {{"--merge", "a9.json"},
       {},
       "kit: a9.json: results that the kit did not write as they stand (a shard that does not exist)\n"},
      {{"--merge", "none"}, {}, "kit: none: no shard's results (.json files) in this folder\n"},
      {{"--merge", "missing"}, {}, "kit: missing: no such file or folder\n"},
      {{"--merge"},
       {},
       "kit: check --merge takes the files of a class's shards, or a folder of them (./kit check --help)\n"},
      {{"--merge", "--class", "a0.json"},
       {},
       "kit: check: --merge takes the shards' results alone, with the reports' options\n"},
      {{"--shard", "0/2", "sum.asm"}, {}, "kit: check: --shard is for a class (--class)\n"},
      {{"--class", "--shard", "2/2", "cases", "empty"},
       {},
       "kit: check: shard 2 of 2 does not exist: the shards are 0 to 1 (a Slurm job array: --array=0-1)\n"},
      {{"--class", "--shard", "2", "cases", "empty"},
       {},
       "kit: check: --shard takes I/N, or /N to take I from the scheduler, not '2'\n"},
      {{"--class", "--shard", "/2", "cases", "empty"},
       {},
       "kit: check: --shard leaves out the shard's index, and none of SLURM_ARRAY_TASK_ID, "
       "JOB_COMPLETION_INDEX or AWS_BATCH_JOB_ARRAY_INDEX is set\n"},
      {{"--class", "--shard", "/2", "cases", "empty"},
       {"SLURM_ARRAY_TASK_ID=-1"},
       "kit: check: SLURM_ARRAY_TASK_ID gives '-1', not a shard's index\n"},
      {{"--class", "--shard", "0/0", "cases", "empty"}, {}, "kit: check: a class has one shard at least\n"},
      {{"--class", "--only", "late.asm", "--results", "class.json", "other", "class"},
       {},
       "kit: class.json: checked against other cases than this run\n"},
      {{"--class", "--cpu", "3", "--only", "late.asm", "--results", "class.json", "cases", "class"},
       {},
       "kit: class.json: checked under other limits than this run\n"},
      {{"--class", "--only", "late.asm", "--results", "a0.json", "cases", "class"},
       {},
       "kit: a0.json: a shard of another class than this run (the folders of submissions differ)\n"},
      {{"--class", "--only", "late.asm", "--results", "class.json", "cases", "class"},
       {},
       "kit: class.json: late.asm is not a submission of shard 1 of 2\n"},
      {{"--class", "--only", "nobody.asm", "--results", "class.json", "cases", "class"},
       {},
       "kit: class.json: nobody.asm is not a submission of the class\n"},
      {{"--class", "--only", "late.asm", "cases", "class"},
       {},
       "kit: check: --only puts its records in a class's results: --results FILE names them\n"},
      {{"--class", "--results", "missing/0.json", "cases", "empty"},
       {},
       "kit: missing/0.json: no folder missing to write it in\n"},
  };
  const auto before = workspace.files();
  for (const auto& refusal : refusals) {
    SCOPED_TRACE(testing::PrintToString(refusal.args));
    std::vector<std::string> args = refusal.args;
    if (args[0] == "--merge") args.insert(args.begin() + 1, {"--csv", "table.csv"});
    EXPECT_EQ(check(args, refusal.assignments).shown(), shown("", refusal.line, 2));
  }
  EXPECT_EQ(workspace.files(), before);
}

// The README shows the example's Slurm script and Kubernetes manifest as
// they stand.
TEST(KitShardReadme, ShowsTheSlurmScriptAndTheKubernetesManifest) {
  const std::string readme = kit_test::read_file(EXERCISES_DIR "/../README.md");
  const struct {
    const char* name;
    const char* fence;
  } files[] = {{"check.sbatch", "```bash\n"}, {"check-job.yaml", "```yaml\n"}};
  for (const auto& file : files) {
    const std::string text = kit_test::read_file(exercise + "/" + file.name);
    EXPECT_NE(readme.find(file.fence + text + "```\n"), std::string::npos) << file.name;
  }
}

}  // namespace
