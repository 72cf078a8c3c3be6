// cmd's grammar in the shell gate: what it proves read-only, what asks and why.
#include "tools/cmd_check.hpp"

#include <gtest/gtest.h>

#include <map>

#include "tools/risky_patterns.hpp"

namespace ruvo::tools {
namespace {

using platform::ShellKind;

// A user whose folder name holds a character cmd would read as a command separator.
std::optional<std::string> fake_env(const std::string& name) {
    // APPDATA holds an & and SECRET_CMD holds a whole command, so a test can tell a variable that
    // is plain text from one whose value would alter the command line.
    static const std::map<std::string, std::string> vars = {
        {"USERPROFILE", "C:\\Users\\ann"},
        {"TEMP", "C:\\Users\\ann\\AppData\\Local\\Temp"},
        {"APPDATA", "C:\\Users\\Tom & Jerry\\AppData\\Roaming"},
        {"SECRET_CMD", "dir"},
    };
    auto it = vars.find(name);
    // A name missing from the map counts as unset, which the %UNSET_THING% case relies on. The
    // lookup is case-sensitive.
    if (it == vars.end()) return std::nullopt;
    return it->second;
}

// No reason means the command may run unasked, so every part of a chain, pipe or multi-line
// command here has to pass by itself. Several entries sit right beside one that asks in the next
// test: 2>nul against 2> errors.txt, a bare cd against cd with a folder, date /t against a date to
// set, and %TEMP% against %APPDATA%.
TEST(CmdCheck, SimpleReadOnlyCommandsRunWithoutAsking) {
    for (const char* command : {
             "dir",
             "dir /s /b C:\\Users\\ann\\Documents\\*.docx",
             "dir/w",
             "DIR \"C:\\Program Files (x86)\"",
             "type notes.txt",
             "type \"my notes & plans.txt\"",
             "echo hello world",
             "echo.",
             "@echo off",
             "echo a & echo b && echo c || echo d",
             "where notepad",
             "where.exe /r C:\\Users python.exe",
             "cd",
             "chdir",
             "findstr /i /s \"todo\" *.txt",
             "type a.txt | findstr /v x | sort",
             "find /c \"x\" < input.txt",
             "dir %USERPROFILE%\\Desktop",
             "dir \"%TEMP%\"",
             "dir 2>nul",
             "dir >NUL 2>&1",
             "ver",
             "vol C:",
             "set",
             "set PATH",
             "date /t",
             "time /T",
             "tasklist /fi \"imagename eq notepad.exe\"",
             "whoami /all",
             "hostname",
             "ipconfig /all",
             "tree /f",
             "attrib notes.txt",
             "fc a.txt b.txt",
             "echo ^& is text",
             "dir\r\ntype a.txt\r\n\r\nver",
             "rem just a note",
             "echo 100!",
         }) {
        // The fake environment is passed in so that the result does not depend on the variables of
        // the machine running the test.
        EXPECT_EQ(cmd_reason(command, fake_env), std::nullopt) << command;
    }
}

TEST(CmdCheck, AnythingElseAsksWithItsReason) {
    struct Case {
        const char* command;
        const char* reason;  // a part of the reason given
    };
    // The cases cover redirections, commands that are harmless only without certain arguments,
    // constructs, variables, broken syntax, and programs given by path. A path asks even when its
    // file name is a known one, as with .\where.exe, since only the bare name is known. Options in
    // the Unix style ask as well: sort -o gets another reason than sort /o.
    const Case cases[] = {
        {"del notes.txt", "does not know to be harmless: del"},
        {"dir & del x", "del"},
        {"dir | del x", "del"},
        {"echo hi > out.txt", "writes to a file: out.txt"},
        {"echo hi >> \"C:\\a b\\log.txt\"", "writes to a file: C:\\a b\\log.txt"},
        {"dir 2> errors.txt", "writes to a file: errors.txt"},
        {"echo hi>con", "writes to a file: con"},
        {"dir 1>&3", "unknown stream"},
        {"cd C:\\Windows", "changes the working folder"},
        {"cd..", "does not know to be harmless"},
        {"path C:\\evil", "changes the search path"},
        {"set X=1", "sets variables"},
        {"set /a 1+1", "sets variables"},
        {"set /p X=", "sets variables"},
        {"date 01-01-2020", "sets the system date"},
        {"time 12:00", "sets the system clock"},
        {"hostname newname", "changes the computer's name"},
        {"sort /o out.txt in.txt", "writes its output to a file"},
        {"sort /OUTPUT out.txt in.txt", "writes its output to a file"},
        {"attrib +h secret.txt", "changes file attributes"},
        {"ipconfig /release", "changes network settings"},
        {"chcp 1252", "changes the code page"},
        {"for %f in (*) do del %f", "variable"},
        {"if exist x del x", "construct"},
        {"(dir)", "( ) blocks"},
        {"call x.bat", "construct RUVO does not check: call"},
        {"start notepad", "construct RUVO does not check: start"},
        {"echo %SECRET_CMD%", "variable whose value cmd reads"},
        {"dir %APPDATA%", "variable whose value cmd reads as part of the command: %APPDATA%"},
        {"dir %UNSET_THING%", "variable"},
        {"echo 100%", "variable"},
        {"dir \"unclosed", "quote is not closed"},
        {"dir ^", "ends in ^"},
        {"dir &", "empty command"},
        {"& dir", "empty command"},
        {"C:\\tools\\dir.exe", "does not know to be harmless"},
        {".\\where.exe x", "does not know to be harmless"},
        {"powershell -c ls", "does not know to be harmless: powershell"},
        {"find . -name x -delete", "uses an option of find"},
        {"sort -o out.txt in.txt", "uses an option of sort"},
        {"tree -o out.txt", "uses an option of tree"},
        {"dir ^& del x", nullptr},  // ^& is text: only dir runs
        {"dir\ndel x", "del"},
    };
    for (const Case& c : cases) {
        const auto reason = cmd_reason(c.command, fake_env);
        // A null reason marks a command that must pass. It has to be handled before the search
        // below, because std::string::find must not be given a null pointer.
        if (c.reason == nullptr) {
            EXPECT_EQ(reason, std::nullopt) << c.command;
            continue;
        }
        // Has to be an ASSERT, since the next line dereferences the optional.
        ASSERT_NE(reason, std::nullopt) << c.command;
        // Only a part of the reason is compared, so the wording around it can change without
        // touching the table.
        EXPECT_NE(reason->find(c.reason), std::string::npos) << c.command << ": " << *reason;
    }
}

// Tests the layer above cmd_reason: a matching table row gives its own short description, and the
// grammar's reason is used where no row matches. So del /q notes.txt is reported as "deletes
// files", although the grammar alone would call del a command it does not know to be harmless.
// Here the whole text is compared, not a part of it.
TEST(CmdCheck, TheTableNamesWhatAnAskingCommandDoes) {
    struct Case {
        const char* command;
        // Empty when the command runs without asking.
        std::optional<std::string> reason;
    };
    const Case cases[] = {
        {"del /q notes.txt", "deletes files"},
        {"rd /s /q C:\\Users\\ann\\Documents", "deletes a folder tree"},
        {"copy a.txt b.txt", "copies files (can overwrite)"},
        {"reg add HKCU\\Software\\X /v Y /d 1", "modifies the registry"},
        {"taskkill /im notepad.exe /f", "force-kills a process"},
        {"echo hi > out.txt", "writes to a file: out.txt"},  // no row: the grammar's reason
        {"dir /b | findstr model", std::nullopt},            // "del" inside a word is no row
    };
    for (const Case& c : cases)
        EXPECT_EQ(classify_command(c.command, ShellKind::Cmd), c.reason) << c.command;
}

}  // namespace
}  // namespace ruvo::tools
