// The tool's documentation against the built tool: the manual page sdoc(1) has every command
// and option that `sdoc --help` and `sdoc COMMAND --help` show, `sdoc help COMMAND` shows
// the same help, and `sdoc --version` tells the project's version.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "platform/recman/status.h"

namespace {

// Runs the tool with `args` (trusted words, no quoting needed); stdout, and the exit code.
std::string RunTool(const std::string& args, int* exit_code) {
  const std::string command = std::string("'") + SDOC_BINARY + "' " + args + " 2>/dev/null";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return {};
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) out.append(buffer, n);
  const int status = pclose(pipe);
  *exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return out;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

bool IsOptionChar(char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }

// Every --option (and -h) named in `text`.
std::set<std::string> OptionsIn(std::string_view text) {
  std::set<std::string> options;
  for (std::size_t at = 0; (at = text.find('-', at)) != std::string_view::npos;) {
    // A hyphen inside a word ("read-only", "key-number") starts no option.
    if (at > 0 && (std::isalnum(static_cast<unsigned char>(text[at - 1])) != 0 ||
                   text[at - 1] == '-' || text[at - 1] == '_')) {
      ++at;
      continue;
    }
    std::size_t end = at;
    while (end < text.size() && IsOptionChar(text[end])) ++end;
    std::string word(text.substr(at, end - at));
    while (!word.empty() && word.back() == '-') word.pop_back();
    if (word == "-h" || (word.starts_with("--") && word.size() > 2 && word[2] != '-')) {
      options.insert(word);
    }
    at = end;
  }
  return options;
}

// The text of a roff line as the reader sees it: \- is a hyphen, font changes are dropped.
std::string Plain(std::string_view roff) {
  std::string out;
  for (std::size_t i = 0; i < roff.size(); ++i) {
    if (roff[i] == '\\' && i + 1 < roff.size()) {
      if (roff[i + 1] == '-') {
        out += '-';
        ++i;
        continue;
      }
      if (roff[i + 1] == 'f' && i + 2 < roff.size()) {
        i += 2;
        continue;
      }
      if (roff[i + 1] == '&') {  // a zero-width mark, before a leading ' or .
        ++i;
        continue;
      }
      if (roff[i + 1] == 'e') {  // a backslash
        out += '\\';
        ++i;
        continue;
      }
    }
    out += roff[i];
  }
  return out;
}

// The manual page in parts: its OPTIONS section, and each .SS under COMMANDS by its first word.
struct ManPage {
  std::string options;
  std::map<std::string, std::string> commands;
};

ManPage ReadManPage() {
  std::ifstream in(SDOC_MAN_PAGE);
  ManPage page;
  std::string section, command;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".\\\"")) continue;  // a roff comment
    const std::string plain = Plain(line);
    if (line.starts_with(".SH ")) {
      section = plain.substr(4);
      command.clear();
      continue;
    }
    if (section == "COMMANDS" && line.starts_with(".SS ")) {
      std::istringstream words(plain.substr(4));
      words >> command;
      page.commands[command];
      continue;
    }
    if (section == "OPTIONS") page.options += plain + "\n";
    if (section == "COMMANDS" && !command.empty()) page.commands[command] += plain + "\n";
  }
  return page;
}

// The commands that `sdoc --help` lists (the first word of each line under "Commands:"), and
// the text of its "Options:" part.
struct ToolHelp {
  std::vector<std::string> commands;
  std::string options;
};

ToolHelp ParseToolHelp(const std::string& help) {
  ToolHelp parsed;
  std::string part;
  for (const std::string& line : Lines(help)) {
    if (line.empty()) {
      part.clear();
    } else if (line == "Commands:" || line == "Options:") {
      part = line;
    } else if (part == "Commands:" && line.starts_with("  ") && line[2] != ' ') {
      std::istringstream words(line);
      std::string name;
      words >> name;
      parsed.commands.push_back(name);
    } else if (part == "Options:") {
      parsed.options += line + "\n";
    }
  }
  return parsed;
}

class ManPageTest : public testing::Test {
 protected:
  void SetUp() override {
    int code = -1;
    help_ = ParseToolHelp(RunTool("--help", &code));
    ASSERT_EQ(code, 0);
    // The parse itself is checked, so that a change of the help's layout cannot empty both
    // sides of the comparison and pass.
    ASSERT_GT(help_.commands.size(), 5u) << "no commands read from 'sdoc --help'";
    ASSERT_FALSE(OptionsIn(help_.options).empty()) << "no options read from 'sdoc --help'";
    page_ = ReadManPage();
    ASSERT_FALSE(page_.commands.empty()) << "no '.SS' under '.SH COMMANDS' in " SDOC_MAN_PAGE;
  }

  ToolHelp help_;
  ManPage page_;
};

TEST_F(ManPageTest, DescribesEveryCommandOfTheHelpAndNoOther) {
  std::set<std::string> listed(help_.commands.begin(), help_.commands.end());
  for (const std::string& command : listed) {
    EXPECT_TRUE(page_.commands.contains(command))
        << "sdoc(1) has no entry for the command '" << command << "' that 'sdoc --help' lists: add "
        << "'.SS " << command << "' with its synopsis, what it does and each of its options under "
        << "'.SH COMMANDS' in " SDOC_MAN_PAGE;
  }
  for (const auto& [command, text] : page_.commands) {
    EXPECT_TRUE(listed.contains(command))
        << "sdoc(1) describes a command '" << command << "' that 'sdoc --help' does not list ("
        << SDOC_MAN_PAGE ")";
  }
}

TEST_F(ManPageTest, DescribesEveryOptionOfEachCommand) {
  for (const std::string& command : help_.commands) {
    int code = -1;
    const std::string help = RunTool(command + " --help", &code);
    ASSERT_EQ(code, 0) << "sdoc " << command << " --help";
    const auto entry = page_.commands.find(command);
    if (entry == page_.commands.end()) continue;  // reported by the test above
    const std::set<std::string> described = OptionsIn(entry->second);
    for (const std::string& option : OptionsIn(help)) {
      if (option == "--help" || option == "-h") continue;  // every command's, under OPTIONS
      EXPECT_TRUE(described.contains(option))
          << "sdoc(1) does not describe the option " << option << " that 'sdoc " << command
          << " --help' shows: add it to the '.SS " << command << "' entry in " SDOC_MAN_PAGE;
    }
  }
}

TEST_F(ManPageTest, DescribesEveryOptionOfTheTool) {
  const std::set<std::string> described = OptionsIn(page_.options);
  for (const std::string& option : OptionsIn(help_.options)) {
    EXPECT_TRUE(described.contains(option))
        << "sdoc(1) does not describe the option " << option << " that 'sdoc --help' shows "
        << "under Options: add it under '.SH OPTIONS' in " SDOC_MAN_PAGE;
  }
}

// The roff itself: a page that man renders with warnings renders wrong.
TEST(ManPage, RendersWithoutWarnings) {
  if (std::system("command -v groff >/dev/null 2>&1") != 0) GTEST_SKIP() << "groff not here";
  const std::string command = std::string("groff -man -Tutf8 -ww -z '") + SDOC_MAN_PAGE + "' 2>&1";
  FILE* pipe = popen(command.c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string warnings;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;) {
    warnings.append(buffer, n);
  }
  EXPECT_EQ(pclose(pipe), 0);
  EXPECT_EQ(warnings, "");
}

TEST(ToolVersion, IsTheProjectVersionAndTheModules) {
  for (const char* args : {"--version", "--root /nonexistent --version"}) {
    int code = -1;
    EXPECT_EQ(RunTool(args, &code), "sdoc " SDOC_PROJECT_VERSION
                                    " (module Documentacion-Qorn " SDOC_PROJECT_VERSION
                                    ", built in)\n")
        << args;
    EXPECT_EQ(code, 0) << args;
  }
}

// sdoc help COMMAND is sdoc COMMAND --help, for every command the tool's help lists; help
// alone is --help; a word that is no command is a usage error.
TEST_F(ManPageTest, HelpCommandGivesEachCommandsHelp) {
  int code = -1;
  const std::string tool_help = RunTool("--help", &code);
  EXPECT_EQ(RunTool("help", &code), tool_help);
  EXPECT_EQ(code, 0);
  for (const std::string& command : help_.commands) {
    const std::string own = RunTool(command + " --help", &code);
    ASSERT_EQ(code, 0) << command;
    EXPECT_EQ(RunTool("help " + command, &code), own) << "sdoc help " << command;
    EXPECT_EQ(code, 0) << "sdoc help " << command;
    EXPECT_EQ(RunTool("--root /nonexistent help " + command, &code), own);
  }
  for (const char* wrong : {"help nope", "help stat list"}) {
    EXPECT_EQ(RunTool(wrong, &code), "") << wrong;
    EXPECT_EQ(code, 2) << wrong;
  }
}

}  // namespace

namespace {

std::string ReadText(const char* path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// What the one table of statuses says of each, one line a status: "N name: meaning" and, where
// there is advice, " What to do: advice".
std::vector<std::string> TableLines() {
  std::vector<std::string> out;
  for (const auto& d : sdoc::recman::status::kTable) {
    std::string line = std::to_string(d.number) + " " + std::string(d.name) + ": " +
                       std::string(d.meaning);
    if (!d.advice.empty()) line += " What to do: " + std::string(d.advice);
    out.push_back(line);
  }
  return out;
}

}  // namespace

// The manual page's STATUSES, status by status, as the table gives them: a status added to
// the table (or its words changed) without the page fails here.
TEST(ManPage, ListsEveryStatusAsTheTableTellsIt) {
  std::ifstream in(SDOC_MAN_PAGE);
  std::vector<std::string> listed;
  std::string section, pending;
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(".SH ")) {
      section = Plain(line.substr(4));
      continue;
    }
    if (section != "STATUSES") continue;
    if (line == ".TP") {
      listed.emplace_back();
    } else if (!listed.empty() && line.starts_with(".B ")) {
      listed.back() = line.substr(3);
    } else if (!listed.empty() && line != ".br") {
      listed.back() += " " + Plain(line);
    }
  }
  EXPECT_EQ(listed, TableLines());
}

// The record manager's README lists the same, as a table of status, name, meaning and advice.
TEST(RecordManagerReadme, ListsEveryStatusAsTheTableTellsIt) {
  const std::string readme = ReadText(SDOC_RECMAN_README);
  const std::size_t at = readme.find("## Statuses produced");
  ASSERT_NE(at, std::string::npos) << SDOC_RECMAN_README;
  std::vector<std::string> listed;
  std::istringstream lines(readme.substr(at));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && !line.starts_with("## ")) {
    if (!line.starts_with("| ") || line.starts_with("| status ")) continue;
    std::vector<std::string> cells;
    std::istringstream row(line.substr(2));
    for (std::string cell; std::getline(row, cell, '|');) {
      while (!cell.empty() && cell.back() == ' ') cell.pop_back();
      while (!cell.empty() && cell.front() == ' ') cell.erase(0, 1);
      cells.push_back(cell);
    }
    ASSERT_EQ(cells.size(), 4u) << line;
    listed.push_back(cells[0] + " " + cells[1] + ": " + cells[2] +
                     (cells[3].empty() ? "" : " What to do: " + cells[3]));
  }
  EXPECT_EQ(listed, TableLines());
}

// The COBOL programs' status names (the 88-levels of SDOC-STATUS in the copybook of the
// routines' arguments) against the table: every status the table has is named, and every name
// is of a status the table has, but for those after the copybook's line that says the record
// manager does not answer them (a record manager bound in its place may), which must stay out
// of the table.
TEST(CobolCopybook, NamesEveryStatusOfTheTable) {
  std::ifstream in(SDOC_COBOL_ARGUMENTS);
  ASSERT_TRUE(in) << SDOC_COBOL_ARGUMENTS;
  std::set<int> seen, named;
  bool in_status = false, past_marker = false;
  for (std::string line; std::getline(in, line);) {
    std::istringstream words(line);
    std::string level, name, value, number;
    words >> level >> name;
    if (level == "01") {
      in_status = name == "SDOC-STATUS";
      continue;
    }
    if (!in_status) continue;
    if (level == "*>" && line.find("does not answer") != std::string::npos) past_marker = true;
    if (level != "88") continue;
    ASSERT_TRUE(words >> value >> number && value == "VALUE") << line;
    if (!number.empty() && number.back() == '.') number.pop_back();
    const int n = std::stoi(number);
    EXPECT_TRUE(seen.insert(n).second) << "named twice: " << line;
    if (past_marker) {
      EXPECT_EQ(sdoc::recman::status::Describe(n), nullptr) << "answered, yet marked not: " << line;
    } else {
      EXPECT_NE(sdoc::recman::status::Describe(n), nullptr) << "not answered: " << line;
      named.insert(n);
    }
  }
  std::set<int> table;
  for (const auto& d : sdoc::recman::status::kTable) table.insert(d.number);
  EXPECT_EQ(named, table);
}

// sdoc status: each number asked for with its name and meaning; every status without one; a
// number that no one answers named, with exit code 1 after the others.
TEST(ToolStatus, TellsEachStatusAndRefusesANumberNoOneAnswers) {
  int code = -1;
  const std::string one = RunTool("status 39 0000084", &code);
  EXPECT_EQ(code, 0);
  const auto* d39 = sdoc::recman::status::Describe(39);
  const auto* d84 = sdoc::recman::status::Describe(84);
  ASSERT_TRUE(d39 != nullptr && d84 != nullptr);
  EXPECT_TRUE(one.starts_with("39  " + std::string(d39->name) + "\n")) << one;
  EXPECT_NE(one.find("\n84  " + std::string(d84->name) + "\n"), std::string::npos) << one;
  EXPECT_NE(one.find("What to do:"), std::string::npos) << one;

  const std::string all = RunTool("status", &code);
  EXPECT_EQ(code, 0);
  for (const auto& d : sdoc::recman::status::kTable) {
    char head[64];
    std::snprintf(head, sizeof head, "%-3d %s\n", d.number, std::string(d.name).c_str());
    EXPECT_NE(all.find(head), std::string::npos) << head;
  }

  const std::string mixed = RunTool("status 5 13", &code);
  EXPECT_EQ(code, 1);
  EXPECT_TRUE(mixed.starts_with("5   ")) << mixed;
  (void)RunTool("status five", &code);
  EXPECT_EQ(code, 2);
  const std::string json = RunTool("status 80 --json", &code);
  EXPECT_EQ(code, 0);
  EXPECT_NE(json.find("{\"status\": 80, \"name\": \"conflict\""), std::string::npos) << json;
}
