/*
 * Carries the insult dialogue from its opening screen to the end of the program. run_dialogue
 * calls the question functions in a fixed order, and they print, ask and ring through one Steps
 * object, which sets a step number before handing the call to a screen, input or sound service.
 * The sex, name and feeling answers stay in run_dialogue because later lines repeat them. Control
 * does not come back to the caller: an empty answer can end the program early, and otherwise
 * music_choice ends it.
 */
#include "script/dialogue.hpp"

#include <string>

#include "access_code.hpp"  // generated from the build setting
#include "frame/frame.hpp"
#include "input/input.hpp"
#include "input/strings.hpp"
#include "screen/console.hpp"
#include "screen/display.hpp"
#include "script/sha256.hpp"
#include "sound/tone.hpp"

namespace jibester {

namespace {

// The part number handed to at_step; the title sequence uses 1, so equal step numbers in the two
// halves stay distinct.
constexpr std::uint16_t kDialogue = 2;

const std::string D76(76, '-');
const std::string D78(78, '-');
const std::string D79(79, '-');
const std::string D80(80, '-');
constexpr std::string_view kNoAnswer = "you didn't answer! you expect me to hang around with you!";

// The code room opens for an answer whose bytes are the access code's, as
// strings_equal compares them. The program holds only a salted SHA-256 of the
// code: the same bytes give the same hash.
bool is_code_room_access_code(std::string_view answer) {
    // Salt first, then the answer: the stored hash must have been made in the same order, or no
    // answer could match it.
    std::string salted = kAccessCodeSalt;
    salted += answer;
    return sha256(salted) == kAccessCodeHash;
}

// The script's own steps: each sets its place for a report, then calls a service.
class Steps {
public:
    explicit Steps(Runtime& rt) : rt_(rt) {}
    // Returns the object so that a step and its first call fit in one statement. Calls made
    // without a new at(), such as the number after step 17, run under the step set before them.
    Steps& at(std::uint16_t step) {
        at_step(rt_, kDialogue, step);
        return *this;
    }
    void print(std::string_view text) { print_line(rt_, text); }
    void text(std::string_view text) { print_text(rt_, text); }
    void number(Single value) { print_number(rt_, value); }
    void bell() { beep(rt_); }
    void colors(std::int16_t foreground) { set_colors(rt_, foreground, 0, 0); }
    [[noreturn]] void end() { end_program(rt_); }
    // The request carries the target's address, so the answer lands in the caller's own variable,
    // which must outlive the call.
    template <typename Target>
    void ask(Target& target, std::string_view prompt = "") {
        input_values(rt_, InputRequest{ByteString(prompt), true, false, {&target}});
    }
    // The no-answer reply, the bell and the end.
    [[noreturn]] void no_answer(std::uint16_t step) {
        at(step).print(kNoAnswer);
        bell();
        end();
    }

private:
    Runtime& rt_;
};

void opening_screen(Runtime& rt, Steps& s) {
    s.at(1);
    set_screen_mode(rt, 0);
    s.at(2).colors(7);
    s.at(3).colors(1);
    s.at(4);
    clear_screen(rt);
    s.at(5).print("============================JIBESTER V7.0=====================================");
    s.at(6).colors(7);
    // 20 is 16 + 4: blink plus foreground 4, which attribute_byte turns into 0x84 on background 0.
    s.at(7).colors(20);
    s.at(8).print("Morvane goes beyond....");  // the makers' line, blinking red
    // The questions that follow set no colour of their own, so 15 stays in force for them.
    s.at(9).colors(15);
}

// Questions 1 and 2: the age, and the sum when the age allows it.
void age_and_sum(Steps& s) {
    Single age = 0;
    s.at(10).print("so, you mindless hot dog, how old are you?");
    s.at(11).print(D78);
    s.at(12).ask(age);
    // An age of 111 earns the jeer but still goes on to the reply and the sum. An age of 4 returns
    // from the function, so the sum is skipped and the anchovies come next.
    if (age > 110) {
        s.at(13).print("as if!");
        s.bell();
    }
    if (age < 5) {
        s.at(14).print("as if!");
        s.bell();
        return;
    }
    s.at(15).bell();
    s.at(16).print(D78);
    s.at(17).text("so you're");
    s.number(age);
    s.at(18).print("I read that that's when your I.Q raises, guess they were wrong");

    Single sum_answer = 0;
    s.at(19).print(" HEY!! I'm not done with you yet, can you tell me what's 4 + 4?");
    s.at(20).print(D78);
    s.at(21).ask(sum_answer);
    s.at(22).print(D78);
    if (sum_answer == 8) {
        s.at(23).bell();
        s.print("true, but it's also your I.Q!");
    } else {
        s.at(24).print("yeah, right! you obviously don't know your math");
        s.bell();
    }
}

void anchovies(Steps& s) {
    Single anchovy_count = 0;
    s.at(25).print("I heard that you sat on a pizza and farted, and a lady asked,");
    s.at(26).print("are you seasoning it? how many anchovies were on that pizza");
    s.at(27).print(D76);
    s.at(28).ask(anchovy_count);
    s.at(29).print(D76);
    // A typed 0 counts as no answer and ends the program. 3 passes without a reply, and 6 gets the
    // average line.
    if (anchovy_count == 0) s.no_answer(30);
    if (anchovy_count > 5) {
        s.at(31).bell();
        s.text("No, no, no not");
        s.number(anchovy_count);
        s.print("that's your fart per day average");
    }
}

void rating(Steps& s) {
    Single rating = 0;
    s.at(32).bell();
    s.at(33).print("Hey buddy you dork! Just to see how dumb you are, can you describe me ");
    s.at(34).ask(rating, "in one of these numbers, 1. cool 2.nice 3.dorky 4.Tyrant");
    // The answer is a plain number, not checked against the menu: 1, 2, 0 and -4 all fall under
    // the last test, while 3.5 or 5 matches nothing and the dialogue moves on in silence.
    if (rating == 3) {
        s.at(35).bell();
        s.print("That wasn't nice, BOO HOO! BOOHOOHOO!");
    } else if (rating == 4) {
        s.at(36).bell();
        s.print("That wasn't nice, BOO HOO! BOOHOOHOO!");
    } else if (rating < 3) {
        s.at(37).bell();
        s.print("Man, you're stupider than I thought");
    }
}

[[noreturn]] void music_choice(Steps& s, const ByteString& name_answer) {
    ByteString music_answer;
    s.at(64).ask(music_answer);
    s.at(65);
    // Each reply ends the program, so a match does not run on into the tests below, although the
    // ifs have no else.
    auto reply = [&s](std::string_view line) {
        s.print(D79);
        s.bell();
        s.print(line);
        s.end();
    };
    if (strings_equal(music_answer, "rock"))
        reply("HA! Rock stinks! it's like a bunch of farting!");
    if (strings_equal(music_answer, "rap"))
        reply(" Yo homie, what's so cool about looking like a bum?");
    if (strings_equal(music_answer, "techno")) reply(" I guess, that's ok, yeah");
    if (strings_equal(music_answer, "heavy metal")) reply(" HA! no wonder you're so dumb!");
    if (strings_equal(music_answer, "classical")) {
        s.print(D79);
        s.bell();
        s.text(" Well, ");
        s.print(name_answer);
        s.print("I guess you're a very dignified young person, yeah right!");
        s.end();
    }
    // Reached only after the named styles have failed, so those answers are not hashed.
    if (is_code_room_access_code(music_answer)) {
        s.print(D80);
        s.bell();
        s.bell();
        s.print("you have accessed the secret code room! welcome maker of this game");
        s.print(" or very lucky dope this is the secret code room, just copy this down");
        s.print("send it to us, and you will recive all of our software, free!");
        s.print("yes, free, FREE! so enjoy!");
        s.end();
    }
    if (strings_equal(music_answer, "")) {
        s.print(D80);
        s.no_answer(65);
    }
    // An answer that matched none of the tests ends the program without a reply.
    s.end();
}

}  // namespace

void run_dialogue(Runtime& rt) {
    Steps s(rt);
    opening_screen(rt, s);
    age_and_sum(s);
    anchovies(s);
    rating(s);

    ByteString sex_answer, name_answer, feeling_answer;
    s.at(38).print("HEY! are you a he or a she.");
    s.at(39).print(D79);
    s.at(40).ask(sex_answer);
    if (sex_answer.empty()) {
        // The rule line is printed here only for an empty answer; the name and feeling questions
        // print theirs before the test, so it appears either way. As no_answer does not return,
        // the code below can rely on a non-empty answer.
        s.at(41).print(D79);
        s.no_answer(41);
    }

    s.at(42).bell();
    s.at(43).print("Anyway, you moron, I forgot  to ask, what's your name");
    s.at(44).print(D79);
    s.at(45).ask(name_answer);
    s.at(46).print(D79);
    if (name_answer.empty()) s.no_answer(47);

    s.at(48).bell();
    s.at(49).text("That's it? ");
    s.print(name_answer);
    s.at(50).text("What kind of name is ");
    s.print(name_answer);
    s.at(51).print("Wait I know, A very bad one!");
    s.at(52).print("You know, I've been very mean, how do you feel.");
    s.at(53).print(D79);
    s.at(54).ask(feeling_answer);
    s.at(55).print(D79);
    if (feeling_answer.empty()) s.no_answer(56);

    s.at(57).bell();
    s.at(58).text("HA! you feel ");
    s.print(feeling_answer);
    s.at(59).text("poor ");
    s.print(name_answer);
    // The answer serves as the subject of the sentence: "he" gives "he feels" and then the
    // feeling.
    s.at(60).text(sex_answer);
    s.text(" feels ");
    s.print(feeling_answer);
    s.at(61).text(" Anyway ");
    s.print(name_answer);
    s.at(62).print(" what kind of music do you like");
    s.at(63).print(D79);
    music_choice(s, name_answer);
}

}  // namespace jibester
