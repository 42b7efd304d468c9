// The dialogue as plain lines: through pipes, as a script runs it, and on a terminal that cannot
// place the cursor or under a screen reader.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "e2e/dialogue_steps.h"
#include "e2e/pty_session.h"
#include "e2e/report_steps.h"

namespace cvrisk::e2e {
namespace {

// The scripted run that README shows: the two opening keys, the moderate ratings, a report for JOHN
// DOE, no second copy, no other individual.
constexpr std::string_view kStandardRun = "\n\n4\n2\n1\n4\n3\n3\n3\n5\nYES\nJOHN DOE\nNO\nNO\n";
const std::string kStandardTranscript =
    read_file(CVRISK_SOURCE_DIR "/tests/golden/plain_standard_run.txt");

// The two opening keys and the moderate ratings, a line each.
std::string opening_and_moderate_ratings() {
  std::string lines = "\n\n";
  for (const std::string& rating : kModerateRatings) lines += rating + "\n";
  return lines;
}

PlainRun run_plain(std::string_view input, const std::string& printer = "/dev/null") {
  return run_piped({CVRISK_BINARY, "--plain"}, input, {{"CVRISK_PRINTER", printer}});
}

TEST(PlainMode, StandardRunThroughAPipeGivesTheGoldenTranscript) {
  ASSERT_FALSE(kStandardTranscript.empty());
  TempDir dir;
  const PlainRun run = run_plain(kStandardRun, dir.file("report"));
  EXPECT_TRUE(run.end.exited_with(0)) << run.end.describe();
  EXPECT_EQ(run.err, "cvrisk: 1 copy appended to " + dir.file("report") + "\n");
  EXPECT_EQ(run.out, kStandardTranscript);
}

TEST(PlainMode, CopiesPrintedThroughAPipeAreThoseOfTheFullScreenRun) {
  TempDir dir;
  const std::string full_screen = dir.file("full-screen");
  {
    PtySession session(printing_to(full_screen));
    ASSERT_TRUE(request_report(session));
    session.send("YES\rNO\rNO\r");  // typed while the first copy prints
    ASSERT_TRUE(session.wait_exit().exited_with(0));
  }
  const std::string plain = dir.file("plain");
  const PlainRun run =
      run_plain(opening_and_moderate_ratings() + "YES\n" + kTypedName + "\nYES\nNO\nNO\n", plain);
  EXPECT_TRUE(run.end.exited_with(0)) << run.end.describe();
  EXPECT_EQ(read_file(plain), report_bytes() + report_bytes());
  EXPECT_EQ(read_file(plain), read_file(full_screen));
}

TEST(PlainMode, ErrorStopAndRecheckAsPlainLines) {
  // An overflowing rating: the error line is the run's last.
  PlainRun run = run_plain("\n\n1E39\n");
  EXPECT_TRUE(run.end.exited_with(0)) << run.end.describe();
  EXPECT_TRUE(
      run.out.ends_with("                                       ? 1E39\n"
                        "Error 6  at pgm-ctr: 210\n"))
      << run.out;

  // A total of 63: the recheck screen takes a line as its key and the ratings are asked again.
  run = run_plain("\n\n63\n0\n0\n0\n0\n0\n0\n0\n\n1\n");
  EXPECT_TRUE(run.end.exited_with(0)) << run.end.describe();
  const std::size_t recheck = run.out.find(
      "                                       ? 0\n"
      "\n"
      "                              PLEASE RECHECK DATA ENTRIES!\n"
      "\n"
      "                          Press any key to begin Recalculation\n"
      "\n"
      "                                 ENTER AGE RATING\n");
  ASSERT_NE(recheck, std::string::npos) << run.out;
  const std::string again = run.out.substr(recheck);
  EXPECT_NE(again.find("? 1\n\n                               ENTER HEREDITY RATING\n"),
            std::string::npos)
      << again;
  EXPECT_TRUE(again.ends_with("? \n")) << again;
}

// However early the input ends, the run ends as at the end of a terminal's input: status 0, the
// last prompt followed by a line end.
TEST(PlainMode, InputThatEndsInTheMiddleEndsTheRun) {
  struct Case {
    std::string input;
    std::string_view shown;  // what the last line of input led to
    std::string_view last_line;
  };
  const std::vector<Case> cases = {
      {"", "CARDIOVASCULAR RISK CALCULATION",
       "                           Press any key to Continue\n"},
      // The last line without its line end still counts.
      {"\n\n4\n2", "? 2\n\n                                ENTER WEIGHT RATING\n",
       "                                       ? \n"},
      {opening_and_moderate_ratings(), "WHICH IS MODERATE\n",
       "                                    ? \n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input.size());
    const PlainRun run = run_plain(c.input);
    EXPECT_TRUE(run.end.exited_with(0)) << run.end.describe();
    EXPECT_EQ(run.err, "");
    EXPECT_NE(run.out.find(c.shown), std::string::npos) << run.out;
    EXPECT_TRUE(run.out.ends_with(c.last_line)) << run.out;
  }
}

// Line ends of other systems in a script's input: a lone CR (old Mac tools), CR LF (DOS), and
// CR LF mixed with LF. (A CR then an LF is always the one line end CR LF.)
TEST(PlainMode, CarriageReturnLineEndsInPipedInputEndLinesToo) {
  struct Case {
    const char* what;
    std::string_view ending;
    bool mixed;  // every other line ends with LF
  };
  const Case cases[] = {
      {"CR", "\r", false},
      {"CR LF", "\r\n", false},
      {"CR LF and LF", "\r\n", true},
  };
  TempDir dir;
  const std::string with_lf = dir.file("with-lf");
  ASSERT_TRUE(run_plain(kStandardRun, with_lf).end.exited_with(0));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string input;
    bool lf = false;
    for (char byte : kStandardRun) {
      input += byte != '\n' ? std::string(1, byte) : std::string(lf ? "\n" : c.ending);
      if (byte == '\n' && c.mixed) lf = !lf;
    }
    const std::string report = dir.file(c.what);
    const PlainRun run = run_plain(input, report);
    EXPECT_TRUE(run.end.exited_with(0)) << run.end.describe();
    EXPECT_EQ(run.out, kStandardTranscript);
    EXPECT_EQ(read_file(report), read_file(with_lf));
  }
}

// A script whose standard output fails loses the run with a word: the reason on standard
// error, status 1, and nothing more asked or printed.
TEST(PlainMode, AStandardOutputThatFailsEndsTheRunWithALineAndStatusOne) {
  struct Case {
    const char* redirection;
    const char* reason;
  };
  const Case cases[] = {
      {">/dev/full", "No space left on device"},
      // standard output closed
      {">&-", "Bad file descriptor"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.redirection);
    TempDir dir;
    const PlainRun run = run_piped(
        {"/bin/sh", "-c", std::string("exec \"$0\" --plain ") + c.redirection, CVRISK_BINARY},
        kStandardRun, {{"CVRISK_PRINTER", dir.file("report")}});
    EXPECT_TRUE(run.end.exited_with(1)) << run.end.describe();
    EXPECT_EQ(run.err,
              std::string("cvrisk: standard output: ") + c.reason + "; the run was ended\n");
    EXPECT_FALSE(file_exists(dir.file("report")));
  }
}

// Standard input on a terminal and standard output into a pipe whose reader the test holds,
// so that it can go away at a chosen moment.
class OutputPipe {
 public:
  OutputPipe() {
    if (pipe2(fds_, O_CLOEXEC) != 0) ADD_FAILURE() << "pipe2: " << std::strerror(errno);
    fcntl(fds_[0], F_SETFL, O_NONBLOCK);
  }
  ~OutputPipe() {
    for (int fd : fds_) {
      if (fd >= 0) ::close(fd);
    }
  }
  OutputPipe(const OutputPipe&) = delete;
  OutputPipe& operator=(const OutputPipe&) = delete;

  // Plain lines for a screen reader, written into the pipe.
  SessionOptions options(SessionOptions base) const {
    base.environment.emplace_back("ACCESSIBLE", "1");
    base.before_exec = [writer = fds_[1]] { dup2(writer, STDOUT_FILENO); };
    return base;
  }
  // After the program has started: only it holds the writing end.
  void started() { close_end(1); }
  // Reads on until `text` has come and the output stops at `ending`.
  ::testing::AssertionResult read_until(std::string_view text, std::string_view ending) {
    const auto deadline = std::chrono::steady_clock::now() + kScreenTimeout;
    for (;;) {
      char buffer[4096];
      ssize_t n = 0;
      while ((n = ::read(fds_[0], buffer, sizeof buffer)) > 0) {
        read_.append(buffer, static_cast<std::size_t>(n));
      }
      if (read_.find(text, from_) != std::string::npos && read_.ends_with(ending)) {
        from_ = read_.size();
        return ::testing::AssertionSuccess();
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return ::testing::AssertionFailure() << "no \"" << text << "\" in " << read_.substr(from_);
      }
      pollfd ready{fds_[0], POLLIN, 0};
      ::poll(&ready, 1, 50);
    }
  }
  // The reader goes away.
  void close_reader() { close_end(0); }
  const std::string& read() const { return read_; }

 private:
  void close_end(int end) {
    ::close(fds_[end]);
    fds_[end] = -1;
  }
  int fds_[2] = {-1, -1};
  std::string read_;
  std::size_t from_ = 0;
};

// A reader that goes away (`| head -1`, a pager quit): the next write meets EPIPE, and the run
// ends with the reason instead of dying of SIGPIPE; the copies already printed stay printed.
TEST(PlainMode, AReaderThatGoesAwayEndsTheRunWithALineAndStatusOne) {
  struct Case {
    const char* what;
    bool after_a_copy;
  };
  for (const Case& c : {Case{"after one line", false}, Case{"after a copy", true}}) {
    SCOPED_TRACE(c.what);
    TempDir dir;
    OutputPipe out;
    PtySession session(out.options(printing_to(dir.file("report"))));
    out.started();
    if (c.after_a_copy) {
      for (int key = 0; key < 2; ++key) {
        ASSERT_TRUE(out.read_until("Press any key to Continue", "Continue\n"));
        session.send("x");
      }
      for (std::size_t i = 0; i < kModerateRatings.size(); ++i) {
        ASSERT_TRUE(out.read_until(rating_screens()[i].heading, "? "));
        session.send(kModerateRatings[i] + "\r");
      }
      ASSERT_TRUE(out.read_until(kModerateResult, "? "));
      session.send("YES\r");
      ASSERT_TRUE(out.read_until("NAME", "? "));
      session.send(kTypedName + "\r");
      ASSERT_TRUE(out.read_until("ANOTHER COPY", "? "));
    } else {
      ASSERT_TRUE(out.read_until("\n", "\n"));
    }
    out.close_reader();
    // A second copy asked for: none comes, as nothing can be read of the run any more.
    session.send(c.after_a_copy ? "YES\r" : "x");
    const ProcessEnd end = session.wait_exit();
    EXPECT_TRUE(end.exited_with(1)) << end.describe();
    EXPECT_TRUE(session.screen_contains("cvrisk: standard output: Broken pipe; the run was ended"))
        << session.dump();
    EXPECT_EQ(read_file(dir.file("report")), c.after_a_copy ? report_bytes() : "");
    EXPECT_TRUE(session.termios_now() == session.termios_before());
  }
}

// Plain lines on a terminal: TERM=dumb, as an editor's shell buffer has it, and ACCESSIBLE for
// a screen reader on any terminal.
const std::vector<SessionOptions>& plain_terminals() {
  static const std::vector<SessionOptions> kOptions = [] {
    std::vector<SessionOptions> options(2);
    options[0].environment = {{"TERM", "dumb"}};
    options[1].environment = {{"ACCESSIBLE", "1"}};
    return options;
  }();
  return kOptions;
}

// Reads a plain session's output on from where the last step left it.
class PlainSteps {
 public:
  explicit PlainSteps(PtySession& session) : session_(session) {}

  // Waits until `text` has come and the output stops at a line input's "? ".
  ::testing::AssertionResult prompt_after(std::string_view text) { return wait_after(text, "? "); }
  ::testing::AssertionResult key_wait_after(std::string_view text) {
    return wait_after(text, std::string(text) + "\r\n");
  }
  // The title and the introduction, each left with a key.
  ::testing::AssertionResult pass_opening(std::string_view title_key = "x") {
    for (std::string_view key : {title_key, std::string_view("x")}) {
      if (auto r = key_wait_after("Press any key to Continue"); !r) return r;
      session_.send(key);
    }
    return ::testing::AssertionSuccess();
  }
  // The moderate ratings from rating screen `first` on, each after its screen's prompt.
  ::testing::AssertionResult answer_ratings(std::size_t first = 0) {
    for (std::size_t i = first; i < kModerateRatings.size(); ++i) {
      if (auto r = prompt_after(rating_screens()[i].heading); !r) return r;
      session_.send(kModerateRatings[i] + "\r");
    }
    return ::testing::AssertionSuccess();
  }

 private:
  ::testing::AssertionResult wait_after(std::string_view text, const std::string& ending) {
    const std::size_t from = from_;
    auto r = session_.wait_for(
        [&](const PtySession& s) {
          return s.output().find(text, from) != std::string::npos && s.output().ends_with(ending);
        },
        "\"" + std::string(text) + "\" and then the output stopping at \"" + ending + "\"");
    from_ = session_.output().size();
    return r;
  }

  PtySession& session_;
  std::size_t from_ = 0;
};

::testing::AssertionResult only_text_and_line_ends(const std::string& output) {
  for (std::size_t i = 0; i < output.size(); ++i) {
    const auto byte = static_cast<unsigned char>(output[i]);
    if ((byte < 32 || byte > 126) && byte != '\r' && byte != '\n') {
      return ::testing::AssertionFailure()
             << "byte " << static_cast<int>(byte) << " at " << i << " after \""
             << output.substr(i > 40 ? i - 40 : 0, std::min<std::size_t>(i, 40)) << "\"";
    }
  }
  return ::testing::AssertionSuccess();
}

TEST(PlainMode, OnATerminalOnlyLinesOfTextAndEachKeyWaitTakesOneKey) {
  for (const SessionOptions& options : plain_terminals()) {
    SCOPED_TRACE(options.environment.front().first);
    PtySession session(options);
    PlainSteps steps(session);
    // One key of three bytes: none of them reaches the Age answer.
    ASSERT_TRUE(steps.pass_opening("\x1b[A"));
    ASSERT_TRUE(steps.answer_ratings());
    ASSERT_TRUE(steps.prompt_after(kModerateResult));
    session.send("NO\r");
    ASSERT_TRUE(steps.prompt_after("ANOTHER INDIVIDUAL'S RISK PROFILE?"));
    session.send("NO\r");
    const ProcessEnd end = session.wait_exit();
    EXPECT_TRUE(end.exited_with(0)) << end.describe();
    EXPECT_TRUE(session.output().ends_with("HAVE A GOOD DAY !\r\n")) << session.output();
    EXPECT_TRUE(only_text_and_line_ends(session.output()));
    EXPECT_TRUE(session.termios_now() == session.termios_before());
  }
}

TEST(PlainMode, BackspaceEditsAnAnswerThroughTheTerminalsOwnLineEditing) {
  PtySession session(plain_terminals().front());
  PlainSteps steps(session);
  ASSERT_TRUE(steps.pass_opening());
  ASSERT_TRUE(steps.prompt_after("ENTER AGE RATING"));
  // The terminal's erase key (DEL here) takes the 7 back; the terminal itself shows that.
  session.send("7\x7f");
  session.send(kModerateRatings[0] + "\r");
  ASSERT_TRUE(steps.answer_ratings(1));
  ASSERT_TRUE(steps.prompt_after(kModerateResult));
  EXPECT_TRUE(session.output().find("? 7\b \b4\r\n") != std::string::npos) << session.output();
}

TEST(PlainMode, InterruptAndQuitKeysEndTheRunWithTheModesPutBack) {
  for (std::string_view key : {"\x03", "\x1c"}) {
    SCOPED_TRACE(key == "\x03" ? "Ctrl+C" : "Ctrl+\\");
    PtySession session(plain_terminals().back());
    PlainSteps steps(session);
    ASSERT_TRUE(steps.pass_opening());
    ASSERT_TRUE(steps.prompt_after("ENTER AGE RATING"));
    session.send("12");
    session.send(key);
    const ProcessEnd end = session.wait_exit();
    EXPECT_TRUE(end.exited_with(0)) << end.describe();
    EXPECT_TRUE(session.termios_now() == session.termios_before())
        << session.termios_before().describe() << " then " << session.termios_now().describe();
    // The shell's prompt gets a line of its own.
    EXPECT_TRUE(session.output().ends_with("\r\n")) << session.output();
  }
}

// Signals that end the run while an answer is half typed: the shell's prompt still starts a
// line of its own, whether the run ends (SIGTERM, SIGHUP) or the process dies (SIGUSR1).
TEST(PlainMode, SignalsInTheMiddleOfAnAnswerLeaveTheLastLineEnded) {
  struct Case {
    const char* what;
    int signal;
    bool dies;
  };
  const Case cases[] = {
      {"SIGTERM", SIGTERM, false},
      {"SIGHUP", SIGHUP, false},
      {"SIGUSR1", SIGUSR1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    PtySession session(plain_terminals().front());
    PlainSteps steps(session);
    ASSERT_TRUE(steps.pass_opening());
    ASSERT_TRUE(steps.prompt_after("ENTER AGE RATING"));
    session.send("12");
    ASSERT_TRUE(session.wait_for([](const PtySession& s) { return s.output().ends_with("? 12"); },
                                 "the typing echoed"));
    session.kill(c.signal);
    const ProcessEnd end = session.wait_exit();
    if (c.dies) {
      EXPECT_EQ(end.kind, ProcessEnd::Kind::Signalled) << end.describe();
      EXPECT_EQ(end.signal, c.signal) << end.describe();
    } else {
      EXPECT_TRUE(end.exited_with(0)) << end.describe();
    }
    EXPECT_TRUE(session.output().ends_with("? 12\r\n")) << session.output();
    EXPECT_TRUE(session.termios_now() == session.termios_before());
  }
}

// Under a job-control shell: the shell's modes while stopped, the line editing again after fg.
TEST(PlainMode, SuspendKeyStopsWithTheModesPutBackAndFgGoesOn) {
  SessionOptions options = plain_terminals().front();
  options.job_control = true;
  PtySession session(options);
  PlainSteps steps(session);
  ASSERT_TRUE(steps.pass_opening());
  ASSERT_TRUE(steps.prompt_after("ENTER AGE RATING"));
  const TermiosSnapshot running = session.termios_now();
  session.send("\x1a");
  ASSERT_TRUE(session.wait_stopped());
  EXPECT_TRUE(session.termios_now() == session.termios_before())
      << session.termios_now().describe();
  session.foreground();
  ASSERT_TRUE(session.wait_for([&](const PtySession& s) { return s.termios_now() == running; },
                               "the run's modes again"));
  session.send(kModerateRatings[0] + "\r");
  EXPECT_TRUE(steps.prompt_after("ENTER HEREDITY RATING"));
}

// Besides dumb: an unknown line, an empty TERM, and a terminal whose entry has no cursor
// addressing (compiled with tic into a folder of the test's own).
TEST(PlainMode, TerminalTypesThatCannotPlaceTheCursorGetPlainLines) {
  TempDir entries;
  write_file(entries.file("nocup.src"),
             "nocup|a terminal that cannot place the cursor,\n"
             "\tam, cols#80, lines#25, cr=\\r, cud1=\\n, bel=^G,\n");
  const PlainRun compiled = run_command({"tic", "-o", entries.path(), entries.file("nocup.src")});
  ASSERT_TRUE(compiled.end.exited_with(0)) << compiled.err;
  for (const char* term : {"unknown", "", "nocup"}) {
    SCOPED_TRACE(std::string("TERM=") + term);
    SessionOptions options;
    options.environment = {{"TERM", term}, {"TERMINFO", entries.path()}};
    PtySession session(options);
    ASSERT_TRUE(PlainSteps(session).key_wait_after("Press any key to Continue"));
    EXPECT_TRUE(session.output().starts_with("\r\n                        CARDIOVASCULAR RISK"))
        << session.output();
  }
}

TEST(PlainMode, WithoutPlainLinesAPipeIsStillRefusedWithALineNamingPlain) {
  const PlainRun run = run_piped({CVRISK_BINARY}, kStandardRun);
  EXPECT_TRUE(run.end.exited_with(1)) << run.end.describe();
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(run.err,
            "cvrisk: standard input and output must be a terminal, unless --plain is given\n");
}

}  // namespace
}  // namespace cvrisk::e2e
