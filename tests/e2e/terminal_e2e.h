// The application shared by the terminal tests, headless and under tmux: a
// True/False question, then the keys read by GETKEY and LASTKEY shown.
#ifndef KELM_TESTS_E2E_TERMINAL_E2E_H_
#define KELM_TESTS_E2E_TERMINAL_E2E_H_

namespace kelm::test {

// Asks the True/False question, then shows the key read by GETKEY and the
// keys that closed each display.
constexpr char kKeyEchoApp[] = R"(
main start
number k

rule raining "Is it raining?"
end

rule start
    call raining
    and let k = GETKEY()
    and display shown
    and let k = LASTKEY()
    and display shown
    and let k = LASTKEY()
    and display shown
end

screen shown at 0, 0 attr 0x1E
    picture
        |Key:        |
    end
    output k at 5, 0 width 6
end
)";

}  // namespace kelm::test

#endif  // KELM_TESTS_E2E_TERMINAL_E2E_H_
