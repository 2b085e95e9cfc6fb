// Sound inputs that the mutation tests and the coverage-guided targets start
// from: an application that uses every record kind, and its keys.
#ifndef KELM_TESTS_FUZZ_FUZZ_INPUTS_H_
#define KELM_TESTS_FUZZ_FUZZ_INPUTS_H_

namespace kelm::test {

// Questions, cached rules, OR branches, arrays, built-in calls, a rule of
// lines the engine runs without its expression machine (`tally`) and every
// kind of screen line and field, so that a damaged byte lands in each record
// kind.
inline constexpr const char* kRichSource = R"(main advise
number score, pick, agree, size, count
string verdict, name, colour
number scores[5]
string grid[2, 3]
rule likes_risk "Do you like taking risks?"
end
rule has_savings "Do you have savings?" cache
end
rule advise
    help helpme
    and let score = 0
    and call tally
    and let scores[1] = 3 + scores[0] * 2
    and let grid[1, 2] = UPPER("abc") + "x"
    and dialog form
    and menu choices
    and call likes_risk
    and let score = score + ARSUM(scores, 0, 4)
    and call has_savings
    and call verdict_high
    and print result
    and display result
    or  let verdict = "Keep your money."
    and call not has_savings
    and forget has_savings
    and display result
end
rule tally
    test count < 1000
    and let count = count + 1
    or  let count = score * 2
end
rule verdict_high
    test score >= 2 and LEN(name) > 0
    and let verdict = "Shares " + grid[1, 2]
end
screen result at 10, 8 attr 0x1F
    picture
        |╔══════════════════════════════╗|
        |║                              ║|
        |╚══════════════════════════════╝|
    end
    output verdict at 2, 1 width 28
end
screen form at 5, 3 attr 0x17
    picture
        |Name:                    |
        |Colour:                  |
        |Agree: [ ]               |
        |Size:  ( ) S             |
        |       ( ) M             |
        |Count:                   |
    end
    colours
        key . 0x1F
        |.....                    |
    end
    region 0, 0 size 5, 1 attr 0x70
    input name at 7, 0 width 15 required
    choice colour at 8, 1 width 8 choices "Red", "Green", "Blue"
    check agree at 7, 2
    radio size at 7, 3 buttons 2
    input count at 7, 5 width 6 decimals 2 right
end
screen choices at 30, 10
    picture
        |┌──────┐|
        |│ One  │|
        |│ Two  │|
        |└──────┘|
    end
    passive pick
    item at 1, 1 width 6
    item at 1, 2 width 6
end
screen helpme at 0, 20 attr 0x4F blink
    picture
        |Help: press keys|
    end
end
)";

// The keys of a person who answers everything; F1 and Esc on the way.
inline constexpr const char* kRichKeys =
    "Ann<Enter><Down><Enter> <Enter><Down><Enter>12<Enter><F1><Esc><Down><Enter>"
    "y<Enter>y<Enter><Enter><Enter><Esc><Enter>";

}  // namespace kelm::test

#endif  // KELM_TESTS_FUZZ_FUZZ_INPUTS_H_
