// Which Python the document generator runs with, against a machine described by a fake runner:
// the programs on PATH and what each says when asked for its version.

#include "tools/documents/python_finder.hpp"

#include <gtest/gtest.h>

#include <map>

namespace ruvo::tools {
namespace {

namespace fs = std::filesystem;

// The members after the path have defaults, so a test that never runs the program can give the
// path alone, as the Linux one does.
struct Program {
    fs::path path;
    int exit_code = 0;
    std::string out;  // what `--version` prints
    std::string err;
};

// Stands in for PATH and for process start. The map is keyed by bare name for the lookup, while
// run() goes by full path, so a finder has to pass on the path it got from find_program() to get
// an answer.
class FakeMachine : public platform::ProcessRunner {
  public:
    explicit FakeMachine(std::map<std::string, Program> on_path) : on_path_(std::move(on_path)) {}

    util::Result<platform::ProcessOutput> run(const platform::ProcessSpec& spec,
                                              std::stop_token) override {
        // Logged before the search, so an attempt that fails to start is recorded too. Only the
        // first argument is kept: a launcher run with "-3" and more reads as its path plus " -3".
        asked.push_back(spec.program + (spec.args.empty() ? "" : " " + spec.args.front()));
        for (const auto& [name, p] : on_path_) {
            // Two names may share one path, as in the case with the alias under both python and
            // python3. The first entry answers, which makes no difference while both hold the same
            // Program.
            if (p.path.string() == spec.program)
                return platform::ProcessOutput{p.exit_code, false, false, p.out, p.err};
        }
        // A path that belongs to no entry behaves like a program that could not be started, not
        // like one that ran and exited with an error.
        return util::Error(platform::kSpawnFailed);
    }
    std::optional<fs::path> find_program(const std::string& name) override {
        auto it = on_path_.find(name);
        if (it == on_path_.end()) return std::nullopt;
        return it->second.path;
    }

    std::vector<std::string> asked;

  private:
    std::map<std::string, Program> on_path_;
};

const Program kLauncher{R"(C:\Windows\py.exe)", 0, "Python 3.12.4\r\n"};
const Program kPython{R"(C:\Users\Ann\AppData\Local\Programs\Python\Python312\python.exe)", 0,
                      "Python 3.12.4\r\n"};
// Windows' own python.exe: an alias that opens the Store, prints its advice, exits 9009.
const Program kStoreAlias{R"(C:\Users\Ann\AppData\Local\Microsoft\WindowsApps\python.exe)", 9009,
                          "",
                          "Python was not found; run without arguments to install from the "
                          "Microsoft Store, or disable this shortcut from Settings > Apps > "
                          "Advanced app settings > App execution aliases.\r\n"};
// Exits 0 and prints its version on stderr, so the exit code alone cannot rule it out: the finder
// has to reject it for not answering as Python 3.
const Program kPython2{R"(C:\Python27\python.exe)", 0, "", "Python 2.7.18\r\n"};

TEST(PythonFinder, WindowsTakesTheFirstThatAnswersAsPython3) {
    const struct {
        const char* what;
        std::map<std::string, Program> on_path;
        std::string program;  // chosen; empty: none, and the reason names `says`
        std::vector<std::string> leading;
        std::string says;
    } cases[] = {
        {"the launcher first",
         {{"py", kLauncher}, {"python", kPython}},
         kLauncher.path.string(),
         {"-3"},
         ""},
        {"python.exe without the launcher", {{"python", kPython}}, kPython.path.string(), {}, ""},
        {"past the Store's alias to python3.exe",
         {{"python", kStoreAlias}, {"python3", kPython}},
         kPython.path.string(),
         {},
         ""},
        {"only the Store's alias",
         {{"python", kStoreAlias}, {"python3", kStoreAlias}},
         "",
         {},
         "placeholder that only opens the Microsoft Store"},
        {"only Python 2",
         {{"python", kPython2}},
         "",
         {},
         R"(C:\Python27\python.exe did not answer as Python 3)"},
        {"nothing at all", {}, "", {}, "no py launcher, python.exe or python3.exe was found"},
    };
    // Each case gets a machine of its own, so `asked` and the programs on PATH never carry over.
    for (const auto& c : cases) {
        FakeMachine machine(c.on_path);
        auto found = find_python(machine, platform::HostOs::Windows);
        if (c.program.empty()) {
            ASSERT_FALSE(found) << c.what;
            const std::string why = found.error().full();
            EXPECT_TRUE(why.starts_with("failed to run Python (is it installed and on PATH?)"))
                << why;
            // The first and last checks hold for every failure on Windows; this one tells the
            // failures apart by the part of the message that depends on what was found.
            EXPECT_NE(why.find(c.says), std::string::npos) << c.what << ": " << why;
            EXPECT_NE(why.find("https://www.python.org/downloads/"), std::string::npos) << why;
        } else {
            ASSERT_TRUE(found) << c.what << ": " << found.error().full();
            EXPECT_EQ(found->program.string(), c.program) << c.what;
            EXPECT_EQ(found->leading_args, c.leading) << c.what;
        }
    }
}

TEST(PythonFinder, TheLauncherIsAskedForPython3) {
    FakeMachine machine({{"py", kLauncher}});
    ASSERT_TRUE(find_python(machine, platform::HostOs::Windows));
    // Comparing the whole log also pins the number of runs: the launcher is asked once, and "-3"
    // comes ahead of any other argument.
    EXPECT_EQ(machine.asked, std::vector<std::string>{kLauncher.path.string() + " -3"});
}

// On Linux the interpreter on PATH is taken as it is, python3 before python.
TEST(PythonFinder, LinuxTakesThePython3OnPath) {
    FakeMachine both({{"python3", {"/usr/bin/python3"}}, {"python", {"/usr/bin/python"}}});
    auto found = find_python(both, platform::HostOs::Linux);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->program, "/usr/bin/python3");
    EXPECT_TRUE(found->leading_args.empty());
    EXPECT_TRUE(both.asked.empty()) << "nothing is run to find it";
    FakeMachine none({});
    // On Linux the message is compared whole, so it must end here, without the further advice the
    // Windows cases look for.
    EXPECT_EQ(find_python(none, platform::HostOs::Linux).error().full(),
              "failed to run Python (is it installed and on PATH?)");
}

TEST(PythonFinder, TheStoreAliasIsKnownByItsFolder) {
    EXPECT_TRUE(is_store_python_alias(kStoreAlias.path));
    EXPECT_TRUE(
        is_store_python_alias(R"(c:\users\bo\appdata\local\microsoft\windowsapps\python3.exe)"));
    // This path also lies under AppData\Local and ends in python.exe, so neither of those may be
    // enough to call it an alias. The lower-case path above shows that letter case must not matter
    // either.
    EXPECT_FALSE(is_store_python_alias(kPython.path));
    EXPECT_FALSE(is_store_python_alias("/usr/bin/python3"));
}

}  // namespace
}  // namespace ruvo::tools
