// The terminal console: the text page drawn on standard output, keys read in
// raw mode (Ctrl-C is a key), resizes repainted, the terminal given back.
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/dos_internal.h"
#include "platform/platform.h"
#include "platform/terminal_internal.h"

namespace kelm::platform {

namespace {

constexpr int kInputFd = 0;
constexpr int kOutputFd = 1;

// Keys of a bracketed paste, and whatever came after them, wait here and
// are typed one at a time, each when the program waits for a key with the
// type-ahead buffer empty: no drain of the buffer loses them, and each
// pasted key meets the screen its predecessor made. Bounded: when it is
// full the rest waits in the decoder and then in the terminal.
struct PastedKeys {
  static constexpr int kSize = 4096;
  KeyStroke keys[kSize];
  int head = 0, count = 0;
  void Push(KeyStroke key) { keys[(head + count++) % kSize] = key; }
  KeyStroke Pop() {
    const KeyStroke key = keys[head];
    head = (head + 1) % kSize;
    --count;
    return key;
  }
};

struct TerminalState {
  termios saved{};
  bool raw = false;
  KeyDecoder* decoder = nullptr;
  TerminalScreen shown;
  int width = 0, height = 0;
  bool notice_shown = false;
  bool keys_ignored = false;     // a key came while the notice was shown
  bool incomplete_key = false;   // an ESC that may begin a longer sequence
  bool exit_below_picture = true;   // at exit the cursor goes below the picture
  std::string out;               // reused for every picture
  PastedKeys pasted;
  TerminalLook look;
  std::string enable_line_drawing;   // sent once the terminal is taken (terminfo's enacs)
};
TerminalState terminal;

volatile sig_atomic_t resized = 0;
volatile sig_atomic_t continued = 0;

void WriteBytes(const char* bytes, size_t length) { WriteAllBytes(kOutputFd, bytes, length); }

void MakeRaw() {
  termios raw = terminal.saved;
  raw.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  tcsetattr(kInputFd, TCSADRAIN, &raw);
  terminal.raw = true;
}

void RestoreModes() {
  if (!terminal.raw) return;
  tcsetattr(kInputFd, TCSADRAIN, &terminal.saved);
  terminal.raw = false;
}

void ReadSize() {
  winsize size{};
  if (ioctl(kOutputFd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
    terminal.width = size.ws_col;
    terminal.height = size.ws_row;
  } else {
    terminal.width = 80, terminal.height = 25;
  }
}

// Everything must be painted again: after a resize, a resume, a notice.
void Invalidate() { terminal.shown = TerminalScreen{}; }

void TakeTerminal() {
  MakeRaw();
  WriteBytes(kTerminalStart, std::strlen(kTerminalStart));
  WriteBytes(terminal.enable_line_drawing.data(), terminal.enable_line_drawing.size());
  Invalidate();
  terminal.notice_shown = false;
}

// Gives the terminal back: modes, keyboard protocols and cursor; the picture
// stays. The cursor goes to the start of the line below the picture (the
// terminal scrolls when it has no such line), so that what the shell writes
// next keeps off it; with `at_program_cursor` it stays where the program left it.
void GiveTerminalBack(bool at_program_cursor) {
  std::string finish = kTerminalFinish;
  if (terminal.notice_shown) {
    finish += "\r\n";
  } else if (at_program_cursor) {
    const uint16_t cursor = GetCursorPosition();
    const int row = (cursor >> 8) < 25 ? (cursor >> 8) : 24, column = (cursor & 0xFF) < 80 ? (cursor & 0xFF) : 0;
    finish += "\x1b[" + std::to_string(row + 1) + ";" + std::to_string(column + 1) + "H";
  } else {
    finish += "\x1b[25;1H\r\n";
  }
  WriteBytes(finish.data(), finish.size());
  RestoreModes();
}

void OnResize(int) { resized = 1; }
void OnContinue(int) { continued = 1; }

// Sent when the process stops: the terminal given back, the cursor below the
// picture for the shell's word about the stopped job.
constexpr char kStopCursor[] = "\x1b[25;1H\r\n";

// SIGTSTP from outside (raw mode makes Ctrl-Z a key, never this signal):
// gives the terminal back, then stops as the signal would have; SIGCONT
// takes the terminal again and repaints. Only async-signal-safe calls.
void OnStop(int) {
  const int saved_errno = errno;
  WriteAllBytes(kOutputFd, kTerminalFinish, std::strlen(kTerminalFinish));
  WriteAllBytes(kOutputFd, kStopCursor, std::strlen(kStopCursor));
  tcsetattr(kInputFd, TCSADRAIN, &terminal.saved);
  signal(SIGTSTP, SIG_DFL);
  sigset_t stop;   // blocked while its handler runs: let it through
  sigemptyset(&stop);
  sigaddset(&stop, SIGTSTP);
  sigprocmask(SIG_UNBLOCK, &stop, nullptr);
  raise(SIGTSTP);   // stops here until SIGCONT
  struct sigaction action{};
  sigemptyset(&action.sa_mask);
  action.sa_handler = OnStop;
  sigaction(SIGTSTP, &action, nullptr);
  continued = 1;
  errno = saved_errno;
}
// Signals that end the process at once, and the actions that were theirs
// before (SIGTERM, SIGHUP and SIGINT end the run at a safe point instead).
constexpr int kEndingSignals[] = {SIGQUIT, SIGABRT, SIGSEGV, SIGBUS, SIGFPE, SIGILL};
struct sigaction previous_actions[NSIG];

// A signal that ends the process still gives the terminal back (only
// async-signal-safe calls here), then takes its earlier course: a fault of
// the program happens again on return and meets the earlier handler with
// its context; a signal sent by someone is raised again.
void OnEndingSignal(int signal_number, siginfo_t* info, void*) {
  if (signal_number == SIGBUS) dos_internal::EscapeGuardedCopy(info);   // a file cut under a mapped read
  RestoreTerminalAfterSignal();
  sigaction(signal_number, &previous_actions[signal_number], nullptr);
  const bool fault = info->si_code > 0 && (signal_number == SIGSEGV || signal_number == SIGBUS ||
                                           signal_number == SIGFPE || signal_number == SIGILL);
  if (!fault) raise(signal_number);
}

void InstallSignals() {
  struct sigaction action{};
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;   // no restart: a wait wakes up to repaint
  action.sa_handler = OnResize;
  sigaction(SIGWINCH, &action, nullptr);
  action.sa_handler = OnContinue;
  sigaction(SIGCONT, &action, nullptr);
  action.sa_handler = OnStop;
  sigaction(SIGTSTP, &action, nullptr);
  action.sa_flags = SA_SIGINFO;
  action.sa_sigaction = OnEndingSignal;
  for (const int signal_number : kEndingSignals) sigaction(signal_number, &action, &previous_actions[signal_number]);
}

void ShowSizeNotice() {
  char notice[200];
  std::snprintf(notice, sizeof notice,
                "\x1b[0m\x1b[2J\x1b[H\x1b[?25lkelm needs a terminal of at least 80x25; this one is %dx%d.%s",
                terminal.width, terminal.height,
                terminal.keys_ignored ? "\r\nKeys pressed now are ignored." : "");
  WriteBytes(notice, std::strlen(notice));
}

void TerminalPresent() {
  if (continued) {
    continued = 0;
    TakeTerminal();
    resized = 1;   // the size may have changed while stopped
  }
  if (resized) {
    resized = 0;
    ReadSize();
    WriteBytes("\x1b[0m\x1b[2J", 8);
    Invalidate();
    terminal.notice_shown = false;
  }
  if (terminal.width < 80 || terminal.height < 25) {
    if (!terminal.notice_shown) {
      terminal.keys_ignored = false;
      ShowSizeNotice();
    }
    terminal.notice_shown = true;
    return;
  }
  if (terminal.notice_shown) {
    WriteBytes("\x1b[0m\x1b[2J", 8);
    Invalidate();
    terminal.notice_shown = false;
  }
  const bool blink = (Memory()[kBdaModeSelect] & 0x20) != 0;
  terminal.out.clear();
  RenderScreen(TextPage(), blink, GetCursorPosition(), GetCursorShape(), &terminal.shown, &terminal.out,
               terminal.look);
  WriteBytes(terminal.out.data(), terminal.out.size());
}

// Moves keys from the decoder to the type-ahead buffer while there is room
// (pasted keys, and keys behind them, to the pasted queue); what does not fit
// waits in the decoder (and then in the terminal), so nothing is lost.
void DecodeKeys(bool force) {
  KeyStroke key;
  PastedKeys& queue = terminal.pasted;
  while (queue.count < PastedKeys::kSize && (queue.count > 0 || !TypeAheadFull())) {
    bool pasted = false;
    const KeyDecodeResult result = NextKeyStroke(terminal.decoder, force, &key, &pasted);
    terminal.incomplete_key = result == KeyDecodeResult::kIncomplete;
    if (result != KeyDecodeResult::kKey) return;
    // The notice hides the program's screen: a key pressed now would act on
    // what nobody sees, so it is dropped, and the notice says so.
    if (terminal.notice_shown) {
      if (!terminal.keys_ignored) {
        terminal.keys_ignored = true;
        ShowSizeNotice();
      }
      continue;
    }
    if (pasted || queue.count > 0) queue.Push(key);
    else PushTypedKey(key);
  }
}

// A wait for a key types the next pasted key into an empty buffer.
bool TypePastedKey() {
  if (terminal.pasted.count == 0 || !TypeAheadEmpty() || terminal.notice_shown) return false;
  PushTypedKey(terminal.pasted.Pop());
  return true;
}

// Takes what the terminal sent, waiting up to timeout_ms (-1: until
// something comes or a signal wakes us) when there is no key to give yet.
void ReadInput(int timeout_ms) {
  DecodeKeys(false);
  const size_t room = KeyDecoderRoom(terminal.decoder);
  if (TypeAheadFull() || terminal.pasted.count == PastedKeys::kSize || room == 0) return;
  if (!TypeAheadEmpty()) timeout_ms = 0;
  const int wait = terminal.incomplete_key ? KeyDecoderWaitMs(terminal.decoder) : -1;
  const int timeout = (wait >= 0 && (timeout_ms < 0 || wait < timeout_ms)) ? wait : timeout_ms;
  pollfd input{kInputFd, POLLIN, 0};
  const int ready = poll(&input, 1, timeout);
  if (ready < 0) return;   // a signal: the caller looks at the flags
  if (ready == 0) {
    if (terminal.incomplete_key) DecodeKeys(true);   // a lone ESC is the Esc key
    return;
  }
  char bytes[256];
  const ssize_t got = read(kInputFd, bytes, room < sizeof bytes ? room : sizeof bytes);
  // A terminal that is gone (end of input, I/O error) has nobody left to
  // answer: the run ends.
  if (got == 0 || (got < 0 && errno != EINTR && errno != EAGAIN)) Exit(1);
  if (got < 0) return;
  FeedKeyBytes(terminal.decoder, bytes, size_t(got));
  DecodeKeys(false);
}

void TerminalPoll() {
  ReadInput(0);
}

void TerminalWait(int timeout_ms) {
  if (timeout_ms >= 0) {
    if (!TypePastedKey()) ReadInput(timeout_ms);
    return;
  }
  while (TypeAheadEmpty() && !TypePastedKey()) {
    ReadInput(-1);
    if (resized || continued) TerminalPresent();
  }
}

void TerminalSuspend() {
  TerminalPresent();
  GiveTerminalBack(true);   // a child program goes on where the program left off
}

void TerminalResume() {
  TakeTerminal();
  ReadSize();
  TerminalPresent();
}

void TerminalClose() {
  GiveTerminalBack(!terminal.exit_below_picture);
  DestroyKeyDecoder(terminal.decoder);
  terminal.decoder = nullptr;
}

const ConsoleOps kTerminalOps = {TerminalPresent, TerminalPoll,    TerminalWait,
                                 TerminalSuspend, TerminalResume, TerminalClose};

// Chooses how to draw. --palette and --charset decide where given. Else
// NO_COLOR, or a terminal without colours, gets the monochrome palette; a
// UTF-8 locale gets the Unicode forms, a terminal with a line-drawing set
// the VT100 one, and the rest plain ASCII.
bool ChooseLook(const HostOptions& options, const char* term, std::string* error) {
  TerminalCaps caps;
  ReadTerminalCaps(term, &caps);
  if (!caps.addressable) {
    *error = std::string("the terminal type '") + term +
             "' cannot place the cursor (give --keys=FILE for a headless run)";
    return false;
  }
  const char* no_color = std::getenv("NO_COLOR");
  Palette palette = Palette::kAnsi;
  if (options.palette == "vga") palette = Palette::kVga;
  else if (options.palette == "mono") palette = Palette::kMono;
  else if (options.palette.empty() && ((no_color != nullptr && *no_color != 0) || caps.colours < 8))
    palette = Palette::kMono;
  const bool has_line_drawing = !caps.line_characters.empty() && !caps.enter_line_drawing.empty();
  Charset charset = Charset::kAscii;
  if (options.charset == "utf-8") charset = Charset::kUtf8;
  else if (options.charset == "vt100") charset = Charset::kVt100;
  else if (options.charset == "ascii") charset = Charset::kAscii;
  else if (caps.utf8_locale) charset = Charset::kUtf8;
  else if (has_line_drawing) charset = Charset::kVt100;
  // A terminal whose terminfo lacks the set is taken to be a VT100 in this.
  BuildTerminalLook(palette, charset, has_line_drawing ? caps.line_characters.c_str() : nullptr,
                    has_line_drawing ? caps.enter_line_drawing.c_str() : nullptr,
                    has_line_drawing && !caps.exit_line_drawing.empty() ? caps.exit_line_drawing.c_str() : nullptr,
                    &terminal.look);
  if (charset == Charset::kVt100) terminal.enable_line_drawing = caps.enable_line_drawing;
  return true;
}

}  // namespace

void RestoreTerminalAfterSignal() {
  if (!terminal.raw) return;
  const ssize_t ignored = write(kOutputFd, kTerminalFinish, std::strlen(kTerminalFinish));
  (void)ignored;
  tcsetattr(kInputFd, TCSANOW, &terminal.saved);
}

bool OpenTerminalConsole(const HostOptions& options, const ConsoleOps** ops, std::string* error) {
  if (!isatty(kInputFd) || !isatty(kOutputFd) || tcgetattr(kInputFd, &terminal.saved) != 0) {
    *error = "standard input and output are not a terminal (give --keys=FILE for a headless run)";
    return false;
  }
  const char* term = std::getenv("TERM");
  if (!ChooseLook(options, term ? term : "", error)) return false;
  terminal.decoder = CreateKeyDecoder(term);
  if (!terminal.decoder) {
    *error = "cannot read keys from this terminal";
    return false;
  }
  terminal.exit_below_picture = !options.exit_cursor_saved;
  InstallSignals();
  ReadSize();
  TakeTerminal();
  *ops = &kTerminalOps;
  return true;
}

}  // namespace kelm::platform
