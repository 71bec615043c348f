#pragma once
// A program in a real terminal: a tmux pane of known size on a tmux server
// of the test's own, with its screen read back cell by cell and keys sent by
// tmux's key names.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace jibester::testing {

// Quoted for sh.
inline std::string shell_quoted(const std::string& text) {
    std::string out = "'";
    for (char c : text) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    return out + "'";
}

inline std::string command_output(const std::string& command, int* status = nullptr) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        std::size_t got;
        while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        const int result = ::pclose(pipe);
        if (status) *status = WIFEXITED(result) ? WEXITSTATUS(result) : -1;
    } else if (status) {
        *status = -1;
    }
    return out;
}

inline bool tmux_available() {
    int status = -1;
    command_output("tmux -V 2>/dev/null", &status);
    return status == 0;
}

inline std::string read_text_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One cell as tmux shows it; colours -1 are the terminal's defaults.
struct PaneCell {
    std::string ch = " ";
    int fg = -1, bg = -1;
    bool bold = false, blink = false;
};

// capture-pane -e output, read into cells.
inline std::vector<std::vector<PaneCell>> parse_capture(const std::string& text) {
    std::vector<std::vector<PaneCell>> rows(1);
    PaneCell pen;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\n') {
            rows.emplace_back();
            ++i;
        } else if (c == 0x1B && i + 1 < text.size() && text[i + 1] == '[') {
            std::size_t end = i + 2;
            while (end < text.size() && !(text[end] >= 0x40 && text[end] <= 0x7E)) ++end;
            if (end < text.size() && text[end] == 'm') {
                std::vector<int> codes;
                std::stringstream parameters(text.substr(i + 2, end - i - 2));
                std::string item;
                while (std::getline(parameters, item, ';')) {
                    codes.push_back(item.empty() ? 0 : std::stoi(item));
                }
                if (codes.empty()) codes.push_back(0);
                for (std::size_t k = 0; k < codes.size(); ++k) {
                    const int code = codes[k];
                    if (code == 0) {
                        pen = PaneCell{};
                    } else if (code == 1) {
                        pen.bold = true;
                    } else if (code == 22) {
                        pen.bold = false;
                    } else if (code == 5) {
                        pen.blink = true;
                    } else if (code == 25) {
                        pen.blink = false;
                    } else if (code >= 30 && code <= 37) {
                        pen.fg = code - 30;
                    } else if (code >= 90 && code <= 97) {
                        pen.fg = code - 90 + 8;
                    } else if (code == 39) {
                        pen.fg = -1;
                    } else if (code >= 40 && code <= 47) {
                        pen.bg = code - 40;
                    } else if (code >= 100 && code <= 107) {
                        pen.bg = code - 100 + 8;
                    } else if (code == 49) {
                        pen.bg = -1;
                    } else if ((code == 38 || code == 48) && k + 2 < codes.size() &&
                               codes[k + 1] == 5) {
                        (code == 38 ? pen.fg : pen.bg) = codes[k + 2];
                        k += 2;
                    }
                }
            }
            i = end + 1;
        } else {
            std::size_t length = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
            PaneCell cell = pen;
            cell.ch = text.substr(i, length);
            rows.back().push_back(cell);
            i += length;
        }
    }
    return rows;
}

class TmuxPane {
public:
    TmuxPane() {
        static int panes = 0;
        const std::string id = std::to_string(::getpid()) + "-" + std::to_string(++panes);

        session_ = "pane" + id;
        dir_ = std::filesystem::temp_directory_path() / ("jibester-tmux-" + id);
        std::filesystem::remove_all(dir_);
        std::filesystem::create_directories(dir_);
        // A server of our own, its socket in our folder, gone with it.
        socket_ = (dir_ / "tmux").string();
    }
    ~TmuxPane() {
        if (started_) tmux("kill-session -t " + session_);
        std::filesystem::remove_all(dir_);
    }
    TmuxPane(const TmuxPane&) = delete;
    TmuxPane& operator=(const TmuxPane&) = delete;

    struct Start {
        Start(int columns_ = 80, int rows_ = 25, std::string term_ = "screen",
              std::string redirect_ = "", bool wait_for_go_ = false)
            : columns(columns_),
              rows(rows_),
              term(std::move(term_)),
              redirect(std::move(redirect_)),
              wait_for_go(wait_for_go_) {}
        int columns, rows;
        std::string term;
        std::string redirect;  // shell redirections for the program, as "> file"
        bool wait_for_go;      // hold the program until go(), to attach pipe-pane first
    };

    // Starts `command` under sh in a pane, with a UTF-8 locale and the given
    // TERM. The shell around it records the terminal's modes before and
    // after, the program's pid and its exit status, then waits, so that the
    // final screen can be read.
    bool start(const std::string& command, const Start& how) {
        const std::string d = dir_.string();
        std::string script;
        if (how.wait_for_go) {
            script += "while [ ! -e " + shell_quoted(d + "/go") + " ]; do sleep 0.05; done; ";
        }
        const std::string inner =
            "echo $$ >" + shell_quoted(d + "/pid") + "; exec \"$@\" " + how.redirect;
        script += "stty -a >" + shell_quoted(d + "/stty-before") + "; sh -c " +
                  shell_quoted(inner) + " program " + command + "; echo $? >" +
                  shell_quoted(d + "/status") + "; stty -a >" + shell_quoted(d + "/stty-after") +
                  "; exec sleep 600";
        started_ = true;
        return tmux("new-session -d -s " + session_ + " -x " + std::to_string(how.columns) +
                    " -y " + std::to_string(how.rows) + " " +
                    shell_quoted("env LC_ALL=C.UTF-8 LANG=C.UTF-8 TERM=" + how.term + " sh -c " +
                                 shell_quoted(script))) == 0;
    }
    bool start(const std::string& command) { return start(command, Start{}); }
    // An interactive shell with job control and the prompt "$ ", as a person
    // would type into; its files go in dir().
    bool start_shell(int columns, int rows) {
        started_ = true;
        return tmux("new-session -d -s " + session_ + " -x " + std::to_string(columns) + " -y " +
                    std::to_string(rows) + " " +
                    shell_quoted("env LC_ALL=C.UTF-8 LANG=C.UTF-8 TERM=screen PS1='$ ' HOME=" +
                                 shell_quoted(dir_.string()) + " bash --norc --noprofile -i")) == 0;
    }
    // Everything the program writes to the terminal from now on goes to the file "bytes".
    void record_bytes() const {
        tmux("pipe-pane -o -t " + session_ + " " +
             shell_quoted("cat >>" + shell_quoted((dir_ / "bytes").string())));
    }
    void go() const { std::ofstream(dir_ / "go") << "go"; }
    std::string format(const std::string& variables) const {
        std::string out =
            tmux_output("display-message -p -t " + session_ + " " + shell_quoted(variables));
        while (!out.empty() && out.back() == '\n') out.pop_back();
        return out;
    }

    int tmux(const std::string& arguments) const {
        int status = -1;
        command_output("env LC_ALL=C.UTF-8 tmux -u -S " + shell_quoted(socket_) + " -f /dev/null " +
                           arguments + " 2>&1",
                       &status);
        return status;
    }
    std::string tmux_output(const std::string& arguments) const {
        return command_output("env LC_ALL=C.UTF-8 tmux -u -S " + shell_quoted(socket_) +
                              " -f /dev/null " + arguments + " 2>/dev/null");
    }

    // Keys by tmux's names ("C-Left", "F1", "M-a"), or text as it is.
    void keys(const std::string& names) const { tmux("send-keys -t " + session_ + " " + names); }
    void text(const std::string& literal) const {
        tmux("send-keys -t " + session_ + " -l " + shell_quoted(literal));
    }
    void resize(int columns, int rows) const {
        tmux("resize-window -t " + session_ + " -x " + std::to_string(columns) + " -y " +
             std::to_string(rows));
    }

    std::string screen() const { return tmux_output("capture-pane -p -t " + session_); }
    std::vector<std::string> lines() const {
        std::vector<std::string> out;
        std::stringstream text(screen());
        std::string line;
        while (std::getline(text, line)) out.push_back(line);
        return out;
    }
    std::vector<std::vector<PaneCell>> cells() const {
        return parse_capture(tmux_output("capture-pane -p -e -t " + session_));
    }
    // Cursor column, row and whether it is shown.
    std::string cursor() const { return format("#{cursor_x},#{cursor_y},#{cursor_flag}"); }

    // Polls until `done` holds, for at most `seconds`.
    bool wait_for(const std::function<bool()>& done, double seconds = 30) const {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
        while (std::chrono::steady_clock::now() < deadline) {
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return done();
    }
    bool wait_for_text(const std::string& text, double seconds = 30) const {
        return wait_for([&] { return screen().find(text) != std::string::npos; }, seconds);
    }
    // The program's exit status once the shell has it.
    std::optional<int> wait_for_exit(double seconds = 30) const {
        std::optional<int> status;
        wait_for(
            [&] {
                const std::string text = file("status");
                if (text.empty() || text.back() != '\n') return false;
                status = std::stoi(text);
                return !file("stty-after").empty();
            },
            seconds);
        return status;
    }
    std::string file(const std::string& name) const { return read_text_file(dir_ / name); }
    std::filesystem::path dir() const { return dir_; }
    // Sends a signal to the program (the process the shell started).
    void signal(int number) const {
        const std::string pid = file("pid");
        if (!pid.empty()) ::kill(std::stoi(pid), number);
    }
    bool program_started() const { return !file("pid").empty(); }

private:
    std::string socket_, session_;
    std::filesystem::path dir_;
    bool started_ = false;
};

}  // namespace jibester::testing
