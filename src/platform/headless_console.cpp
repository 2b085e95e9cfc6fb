// The headless console: keys typed from a key script whenever the program
// waits, and the screen written to frame files instead of a terminal.
#include <cstdio>

#include "platform/console_internal.h"
#include "platform/log.h"

namespace kelm::platform {

namespace {

struct HeadlessState {
  std::vector<ScriptEntry> script;
  size_t next = 0;
  FILE* frames = nullptr;
  bool attrs = false;
  int frame_count = 0;
  std::string frame_text;   // reused for every frame
  FILE* frames_html = nullptr;
};
HeadlessState headless;

void AppendFrame() {
  if (!headless.frames && !headless.frames_html) return;
  const std::string number = std::to_string(++headless.frame_count);
  if (headless.frames) {
    headless.frame_text = "=== frame " + number + "\n";
    AppendScreenDump(TextPage(), headless.attrs, &headless.frame_text);
    std::fwrite(headless.frame_text.data(), 1, headless.frame_text.size(), headless.frames);
  }
  if (headless.frames_html) {
    headless.frame_text = "<h2 style=\"color:#ccc;font:14px sans-serif\">frame " + number + "</h2>\n";
    AppendHtmlScreen(TextPage(), CurrentScreenLook(), &headless.frame_text);
    std::fwrite(headless.frame_text.data(), 1, headless.frame_text.size(), headless.frames_html);
  }
}

// Takes the next script entry: a Scroll Lock toggle, or a keystroke, which
// the person types after looking at the screen (the frame). False when the
// script is used up.
bool TypeNextEntry() {
  if (headless.next >= headless.script.size()) return false;
  const ScriptEntry& entry = headless.script[headless.next++];
  if (entry.toggles_scroll_lock) {
    Memory()[kBdaKeyboardFlags] ^= kKeyFlagScrollLock;
    return true;
  }
  AppendFrame();
  PushTypedKey(entry.key);
  return true;
}

// Nothing to show, nothing arrives unasked, no terminal to hand over.
void Nothing() {}

void HeadlessWait(int timeout_ms) {
  if (timeout_ms < 0) {
    // Blocked on a read: the person types until a key is in the buffer.
    while (TypeAheadEmpty()) {
      if (!TypeNextEntry()) EndExhaustedScript();
    }
    return;
  }
  AdvanceVirtualClock(uint32_t(timeout_ms));
  if (TypeAheadEmpty()) TypeNextEntry();
}

void HeadlessClose() {
  if (headless.frames) std::fclose(headless.frames);
  headless.frames = nullptr;
  if (headless.frames_html) {
    std::string tail;
    AppendHtmlTail(&tail);
    std::fwrite(tail.data(), 1, tail.size(), headless.frames_html);
    std::fclose(headless.frames_html);
  }
  headless.frames_html = nullptr;
}

const ConsoleOps kHeadlessOps = {Nothing, Nothing, HeadlessWait, Nothing, Nothing, HeadlessClose};

}  // namespace

bool OpenHeadlessConsole(std::vector<ScriptEntry> script, const std::string& frames_file, bool attrs,
                         const ConsoleOps** ops, std::string* error) {
  HeadlessClose();
  headless = HeadlessState{};
  headless.script = std::move(script);
  headless.attrs = attrs;
  if (!frames_file.empty()) {
    headless.frames = std::fopen(frames_file.c_str(), "wb");
    if (!headless.frames) {
      *error = "cannot write the frames file " + frames_file;
      return false;
    }
  }
  *ops = &kHeadlessOps;
  return true;
}

bool OpenFramesHtml(const std::string& path, std::string* error) {
  headless.frames_html = std::fopen(path.c_str(), "wb");
  if (!headless.frames_html) {
    *error = "cannot write the frames file " + path;
    return false;
  }
  std::string head;
  AppendHtmlHead("kelm frames", &head);
  std::fwrite(head.data(), 1, head.size(), headless.frames_html);
  return true;
}

size_t HeadlessKeysLeft() { return headless.script.size() - headless.next; }

void EndExhaustedScript() {
  LogEvent("run", "key script exhausted: ends with status 3");
  WriteStderr("kelm: key script exhausted\n");
  Exit(3);
}

}  // namespace kelm::platform
