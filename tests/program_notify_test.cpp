// The built program's desktop notification after an unattended run that did
// not end well, on a real session bus (dbus-daemon) with a notification
// server of the test's own that owns org.freedesktop.Notifications and keeps
// what it is sent; and the line on standard error when the last good backup
// is days old.
#include <gtest/gtest.h>

#include <dbus/dbus.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/program.h"

namespace {

namespace fs = std::filesystem;
using testing_support::Outcome;
using testing_support::sh_quoted;
using testing_support::write_file;

// A socket that takes every connection and never answers, as a bus that
// hangs would: held open until the test ends.
class MuteBus {
public:
    // Makes a Unix stream socket, binds it at `socket` and listens with a backlog of 4 but never
    // accepts, so a client's connect lands in the queue and its handshake gets no reply. The file
    // is opened to every user (mode 0777) only when both bind and listen succeed.
    explicit MuteBus(const std::string& socket) {
        fd_ = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        // The address was zeroed and at most sizeof sun_path minus one bytes are copied, so the
        // path stays NUL-terminated. A path longer than that is cut, so the test folder's path has
        // to fit.
        socket.copy(address.sun_path, sizeof address.sun_path - 1);
        // True only when bind and listen both succeed; the test asserts on it before relying on
        // the socket.
        listening_ = bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && listen(fd_, 4) == 0;
        if (listening_) chmod(socket.c_str(), 0777);
    }
    MuteBus(const MuteBus&) = delete;
    MuteBus& operator=(const MuteBus&) = delete;
    // Closing the descriptor stops the listening; the socket file itself stays in the folder.
    ~MuteBus() { ::close(fd_); }
    bool listening() const { return listening_; }

private:
    int fd_ = -1;
    bool listening_ = false;
};

// A session bus of the test's own, listening at `socket`; every user may
// connect, so that a run as user nobody reaches it too.
class SessionBus {
public:
    // Writes a bus configuration, starts dbus-daemon on it in a child process and waits for its
    // socket to appear. The folder and the socket are then opened up so that a run as user nobody
    // can reach the bus.
    explicit SessionBus(const std::string& folder) : socket_(folder + "/bus") {
        fs::create_directories(folder);
        const std::string config = folder + "/session.conf";
        // The policy lets any user connect, own any name, send to and receive from anyone;
        // EXTERNAL authenticates by the connecting process's credentials.
        write_file(config, "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                           " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                           "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" + socket_ + "</listen>\n"
                           "  <auth>EXTERNAL</auth>\n  <policy context=\"default\">\n"
                           "    <allow user=\"*\"/>\n    <allow own=\"*\"/>\n    <allow send_destination=\"*\"/>\n"
                           "    <allow receive_sender=\"*\"/>\n"
                           "  </policy>\n</busconfig>\n");
        // --nofork keeps the daemon as the forked child itself, so pid_ is the process the
        // destructor signals and reaps.
        pid_ = fork();
        if (pid_ == 0) {
            // Its complaints (no higher limit of open files here) are no part of the test.
            const int null = open("/dev/null", O_WRONLY);
            // Standard error is pointed at /dev/null before exec, so the daemon inherits it.
            dup2(null, 2);
            execlp("dbus-daemon", "dbus-daemon", "--nofork", ("--config-file=" + config).c_str(),
                   static_cast<char*>(nullptr));
            // Reached only if exec fails; _exit leaves at once without running the parent's exit
            // handlers in the child, and 127 is the shell's code for a command not found.
            _exit(127);
        }
        // If the socket never appears within the limit, listening() reports false and the test's
        // ASSERT stops it.
        testing_support::wait_until([this] { return fs::exists(socket_); }, 10);
        // Others and group get search permission only, enough to reach the socket by path without
        // listing the folder.
        fs::permissions(folder, fs::perms::owner_all | fs::perms::others_exec | fs::perms::group_exec);
        fs::permissions(socket_, fs::perms::all);
    }
    SessionBus(const SessionBus&) = delete;
    SessionBus& operator=(const SessionBus&) = delete;
    // SIGTERM and then waitpid, so the daemon is reaped before the test's folder is removed.
    ~SessionBus() {
        kill(pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
    }
    std::string address() const { return "unix:path=" + socket_; }
    // Only the socket file's existence is checked, not whether the daemon answers.
    bool listening() const { return fs::exists(socket_); }

private:
    std::string socket_;
    pid_t pid_ = -1;
};

// Notify's first string arguments, in their order on the wire; icon stays empty when read back
// from a real server.
struct Received {
    std::string app_name, icon, title, body;
};

// Owns org.freedesktop.Notifications on the bus and answers each Notify, on
// a thread of its own, until it is destroyed.
class NotificationServer {
public:
    // Opens a private connection, sends the bus's Hello through dbus_bus_register, then asks for
    // the notification name with DO_NOT_QUEUE, so the request fails outright if another connection
    // owns it. On any failure the test is marked failed and no thread starts, so received() stays
    // empty.
    explicit NotificationServer(const std::string& address) {
        DBusError error;
        dbus_error_init(&error);
        connection_ = dbus_connection_open_private(address.c_str(), &error);
        if (connection_ == nullptr || !dbus_bus_register(connection_, &error) ||
            dbus_bus_request_name(connection_, "org.freedesktop.Notifications", DBUS_NAME_FLAG_DO_NOT_QUEUE, &error) !=
                DBUS_REQUEST_NAME_REPLY_PRIMARY_OWNER) {
            ADD_FAILURE() << "the test's notification server cannot start: " << error.message;
            dbus_error_free(&error);
            return;
        }
        // Keeps the test process running if the bus goes away while the connection is still open.
        dbus_connection_set_exit_on_disconnect(connection_, FALSE);
        // The thread starts last, once the connection and the name are in place, since serve()
        // uses connection_ without checks.
        thread_ = std::thread([this] { serve(); });
    }
    NotificationServer(const NotificationServer&) = delete;
    NotificationServer& operator=(const NotificationServer&) = delete;
    // done_ is seen by serve() within one 20 ms read; joining before closing keeps the thread off
    // a closed connection. A private connection has to be closed before its last unref.
    ~NotificationServer() {
        done_ = true;
        if (thread_.joinable()) thread_.join();
        if (connection_) {
            dbus_connection_close(connection_);
            dbus_connection_unref(connection_);
        }
    }
    std::vector<Received> received() {
        // The lock is needed because the serve thread may still be appending while the test reads;
        // the caller gets a copy.
        const std::lock_guard lock(mutex_);
        return received_;
    }

private:
    // Each pass blocks up to 20 ms for I/O, then drains every queued message. Only Notify calls
    // are recorded; anything else, such as the bus's own signals, is released unread.
    void serve() {
        while (!done_) {
            dbus_connection_read_write(connection_, 20);
            while (DBusMessage* message = dbus_connection_pop_message(connection_)) {
                if (dbus_message_is_method_call(message, "org.freedesktop.Notifications", "Notify")) take(message);
                dbus_message_unref(message);
            }
        }
    }
    // Reads the first five arguments: app name, replaces id, icon, summary and body. The actions,
    // hints and timeout that follow are left unread. A call whose first five do not parse is not
    // recorded but still gets a reply, so the caller's call returns.
    void take(DBusMessage* message) {
        const char* app_name = nullptr;
        dbus_uint32_t replaces = 0;
        const char *icon = nullptr, *title = nullptr, *body = nullptr;
        DBusError error;
        dbus_error_init(&error);
        if (dbus_message_get_args(message, &error, DBUS_TYPE_STRING, &app_name, DBUS_TYPE_UINT32, &replaces,
                                  DBUS_TYPE_STRING, &icon, DBUS_TYPE_STRING, &title, DBUS_TYPE_STRING, &body,
                                  DBUS_TYPE_INVALID)) {
            const std::lock_guard lock(mutex_);
            // The char pointers belong to the message, which serve() unrefs right after this
            // returns, so they are copied into strings here.
            received_.push_back({app_name, icon, title, body});
        }
        dbus_error_free(&error);
        DBusMessage* reply = dbus_message_new_method_return(message);
        // Every call gets the same id, 1; the program's reply handling only needs some uint32.
        const dbus_uint32_t id = 1;
        dbus_message_append_args(reply, DBUS_TYPE_UINT32, &id, DBUS_TYPE_INVALID);
        dbus_connection_send(connection_, reply, nullptr);
        // Flushed at once so the reply leaves before the loop blocks in its next read.
        dbus_connection_flush(connection_);
        dbus_message_unref(reply);
    }

    DBusConnection* connection_ = nullptr;
    // Atomic because the destructor writes it on the test's thread while serve() reads it on its
    // own.
    std::atomic<bool> done_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Received> received_;
};

// A real notification server, dunst, on an X server of its own (Xvfb), on
// the test's session bus; what it was sent is read back with dunstctl once
// every notification is closed into its history. Not started where either is
// missing (started() says so).
class Desktop {
public:
    // Returns early, with started() false, unless Xvfb, dunst and dunstctl are all on PATH. Xvfb
    // writes its display number and a newline to descriptor 3, which goes to the display file.
    // dunst is then started on that display and the test's bus, and started_ waits until the bus
    // reports that someone owns the notification name.
    Desktop(const std::string& address, const std::string& folder) : address_(address) {
        if (testing_support::shell("command -v Xvfb && command -v dunst && command -v dunstctl") != 0) return;
        const std::string display = folder + "/display";
        testing_support::shell("Xvfb -displayfd 3 -screen 0 800x600x24 -nolisten tcp 3>" + sh_quoted(display) +
                               " >/dev/null 2>&1 & echo $! >" + sh_quoted(folder + "/xvfb.pid"));
        // Recorded as soon as it is launched, so the destructor kills Xvfb even when the wait
        // below gives up.
        pids_.push_back(folder + "/xvfb.pid");
        // The newline marks the number as complete; a partly written file keeps the wait going.
        if (!testing_support::wait_until([&] { return testing_support::read_file(display).find('\n') != std::string::npos; },
                                         10))
            return;
        // A display file holding "99\n" gives ":99".
        display_ = ":" + testing_support::read_file(display).substr(0, testing_support::read_file(display).find('\n'));
        testing_support::shell("DISPLAY=" + display_ + " DBUS_SESSION_BUS_ADDRESS=" + sh_quoted(address) +
                               " dunst >/dev/null 2>&1 & echo $! >" + sh_quoted(folder + "/dunst.pid"));
        pids_.push_back(folder + "/dunst.pid");
        started_ = testing_support::wait_until(
            [&] {
                return testing_support::capture(bus_command("dbus-send --session --print-reply "
                                                            "--dest=org.freedesktop.DBus /org/freedesktop/DBus "
                                                            "org.freedesktop.DBus.NameHasOwner "
                                                            "string:org.freedesktop.Notifications"))
                           .output.find("boolean true") != std::string::npos;
            },
            10);
    }
    Desktop(const Desktop&) = delete;
    Desktop& operator=(const Desktop&) = delete;
    // Kills each process by the pid its file recorded; a missing file or a process already gone
    // only prints to the discarded standard error.
    ~Desktop() {
        for (const std::string& pid : pids_) testing_support::shell("kill $(cat " + sh_quoted(pid) + ") 2>/dev/null");
    }
    bool started() const { return started_; }
    const std::string& display() const { return display_; }

    // What the server was sent: the history, after closing what it shows.
    std::vector<Received> received() const {
        // Closed first, because the history read next holds only closed notifications.
        testing_support::shell(bus_command("dunstctl close-all"));
        std::vector<Received> all;
        const std::string history = testing_support::capture(bus_command("dunstctl history")).output;
        // Each notification is an object of fields, each field {"type": ..., "data": ...}.
        const auto field = [&](std::size_t from, const std::string& name) {
            // Finds the field's key after `from`, then its `"data" : "`, whose 10 characters are
            // skipped. Characters are taken up to the next unescaped quote; a backslash takes the
            // next character literally, except that `\n` becomes a newline. For example, `a\nb`
            // yields "a", a newline, "b".
            const std::size_t key = history.find("\"" + name + "\"", from);
            const std::size_t data = history.find("\"data\" : \"", key);
            std::string value;
            for (std::size_t at = data + 10; at < history.size() && history[at] != '"'; ++at) {
                if (history[at] == '\\' && ++at < history.size()) {
                    value += history[at] == 'n' ? '\n' : history[at];
                    continue;
                }
                value += history[at];
            }
            return value;
        };
        // Each "summary" key marks one notification; ++at moves past it, so the next search finds
        // the following one.
        for (std::size_t at = 0; (at = history.find("\"summary\"", at)) != std::string::npos; ++at) {
            // Goes back to the nearest "body" key, taken as the object's start, so all three
            // fields are then searched forward from the same object.
            const std::size_t object = history.rfind("\"body\"", at);  // each object's first field
            all.push_back({field(object, "appname"), {}, field(object, "summary"), field(object, "body")});
        }
        return all;
    }

private:
    // Runs the command against the test's bus with its standard error hidden.
    std::string bus_command(const std::string& command) const {
        return "DBUS_SESSION_BUS_ADDRESS=" + sh_quoted(address_) + " " + command + " 2>/dev/null";
    }

    std::string address_;
    std::string display_;
    std::vector<std::string> pids_;
    bool started_ = false;
};

// "2026-03-06 01:12:00", `days` before now in local time, as the record keeps it.
std::string record_time_days_ago(double days) {
    // Whole days are 86400 seconds, so 8.2 days goes back 708480 seconds. The time is converted in
    // local time, matching the stamps the record holds.
    const std::time_t when = std::time(nullptr) - static_cast<std::time_t>(days * 86400);
    std::tm local{};
    localtime_r(&when, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    return text;
}

// What the program meets on its run; the first switch in the test builds it.
enum class Case { Clean, NoSettings, MissingDisk, UnreadableFile, UnreadableLatin1Name, Failure, StaleFailure };
// Address: the bus named in DBUS_SESSION_BUS_ADDRESS with the test's own
// server; Desktop: the same with a real notification server instead.
enum class Bus { Address, Desktop, RuntimeFolder, NoService, None, Mute };

// One run's setup and what it must end with; exit_code is the program's and body is matched line
// by line after {DIR} is filled.
struct Row {
    const char* name;
    Case what;
    Bus bus;
    int exit_code;
    const char* title;                 // nullptr: no notification
    std::vector<std::string> body;     // its lines, {DIR} for the temporary folder
};

// gtest prints a parameter with this, so a failing row is named rather than dumped as bytes.
void PrintTo(const Row& row, std::ostream* os) { *os << row.name; }

std::string filled(std::string text, const std::string& dir) {
    // Every {DIR} is replaced, searching again from the start after each replacement.
    for (std::size_t at; (at = text.find("{DIR}")) != std::string::npos;) text.replace(at, 5, dir);
    return text;
}

class ProgramNotify : public testing_support::ProgramTest, public testing::WithParamInterface<Row> {};
class ProgramNotifyStop : public testing_support::ProgramTest {};

// Sets up the files for the row's case, then the buses and the notification side, and builds the
// words run() puts before the program. Finally it checks the exit code, the single notification or
// its absence, and the stale-backup line on standard error.
TEST_P(ProgramNotify, SendsOneNotificationWhenARunDoesNotEndWell) {
    const Row& row = GetParam();
    std::string base = dir.str();
    // Without it, base + "/sys" would hold a doubled separator, and the expected {DIR} paths would
    // not match the program's.
    base.pop_back();  // its separator
    std::string prefix;
    switch (row.what) {
    case Case::Clean: store_settings(src, dst); break;
    case Case::NoSettings: break;
    case Case::MissingDisk: {
        // A root of the test's own, with a user's media folder and a passwd line for that user.
        // The destination lies under a STICK folder that does not exist, and TARVO_MOUNTS_ROOT
        // points the program at this root.
        const std::string root = base + "/sys";
        fs::create_directories(root + "/media/alice");
        write_file(root + "/etc/passwd", "alice:x:1000:1000::/home/alice:/bin/sh\n");
        store_settings(src, root + "/media/alice/STICK/Backup");
        prefix = "TARVO_MOUNTS_ROOT=" + sh_quoted(root) + " ";
        break;
    }
    case Case::UnreadableFile:
    case Case::UnreadableLatin1Name: {
        if (!testing_support::can_run_as_nobody()) GTEST_SKIP() << "cannot run as user nobody here";
        // The second name holds a single byte that is not valid UTF-8 on its own; the row expects
        // it shown as U+FFFD.
        const std::string locked = src + (row.what == Case::UnreadableFile ? "/locked.txt" : "/caf\xe9.txt");
        write_file(locked, "secret");
        // No permissions at all; the run goes as user nobody, since root would read the file
        // anyway.
        fs::permissions(locked, fs::perms::none);
        store_settings(src, dst);
        break;
    }
    case Case::Failure: store_settings(src, dst, 0); break;  // History 0 fails the run
    case Case::StaleFailure:
        store_settings(src, dst, 0);
        // A status record whose last run and last clean run are both 8.2 days back, which the
        // expected lines give as 8 days.
        write_file(prog + "/Tarvo.status", "destination: " + dst + "\nlast run: " + record_time_days_ago(8.2) +
                                               "\nexit code: 0\nlast clean run: " + record_time_days_ago(8.2) + "\n");
        break;
    }
    const bool as_nobody = row.what == Case::UnreadableFile || row.what == Case::UnreadableLatin1Name;
    if (as_nobody) {
        // Done before the buses start, so their folders are created afterwards by the test's own
        // user and opened to all explicitly.
        ASSERT_NO_FATAL_FAILURE(testing_support::hand_to_nobody(dir));
    }

    // The socket lands at base/run/bus. The RuntimeFolder row points XDG_RUNTIME_DIR at this
    // folder instead of naming the bus.
    const SessionBus bus(base + "/run");
    ASSERT_TRUE(bus.listening());
    // Started for every row; only the Mute row points the program at it.
    const MuteBus mute(base + "/mute");
    ASSERT_TRUE(mute.listening());
    std::unique_ptr<NotificationServer> server;
    std::unique_ptr<Desktop> desktop;
    if (row.bus == Bus::Desktop) {
        desktop = std::make_unique<Desktop>(bus.address(), base);
        if (!desktop->started()) GTEST_SKIP() << "Xvfb and dunst are not installed here";
    } else if (row.bus != Bus::NoService) {
        server = std::make_unique<NotificationServer>(bus.address());
    }
    switch (row.bus) {
    case Bus::Address:
    case Bus::Desktop:
    // The words are env arguments, as the -u forms show, and unset a variable there.
    case Bus::NoService: prefix += "DBUS_SESSION_BUS_ADDRESS=" + sh_quoted(bus.address()) + " "; break;
    case Bus::RuntimeFolder: prefix += "-u DBUS_SESSION_BUS_ADDRESS XDG_RUNTIME_DIR=" + sh_quoted(base + "/run") + " "; break;
    case Bus::None: prefix += "-u DBUS_SESSION_BUS_ADDRESS -u XDG_RUNTIME_DIR "; break;
    case Bus::Mute: prefix += "DBUS_SESSION_BUS_ADDRESS=unix:path=" + sh_quoted(base + "/mute") + " "; break;
    }
    // Appended last, so the environment words above come before it.
    if (as_nobody) prefix += testing_support::kAsNobody;

    // The limit of 20 is above the few seconds the Mute row's comment says the program waits for a
    // silent bus.
    const Outcome outcome = run(prefix, 20);
    EXPECT_EQ(outcome.exit_code, row.exit_code) << outcome.err;
    const std::vector<Received> received = server    ? server->received()
                                           : desktop ? desktop->received()
                                                     : std::vector<Received>{};
    if (row.title == nullptr) {
        // gtest evaluates the streamed message only when the expectation fails, that is, when
        // received is not empty, so front() is valid there.
        EXPECT_TRUE(received.empty()) << received.front().title;
        return;
    }
    ASSERT_EQ(received.size(), 1u) << outcome.err;
    EXPECT_EQ(received[0].app_name, "Tarvo");
    if (!desktop) {
        EXPECT_EQ(received[0].icon, "tarvo");  // a real server keeps the icon it found, if any
    }
    EXPECT_EQ(received[0].title, row.title);
    std::string body;
    // Lines are joined with single newlines, none trailing, as the body is sent.
    for (const std::string& line : row.body) body += (body.empty() ? "" : "\n") + filled(line, base);
    EXPECT_EQ(received[0].body, body);
    const bool stale = row.what == Case::StaleFailure;
    // The line on standard error must appear exactly in the StaleFailure rows and nowhere else.
    EXPECT_EQ(outcome.err.find("tarvo: the last good backup of " + dst + " was 8 days ago\n") != std::string::npos,
              stale)
        << outcome.err;
}

// Each expected title and body is what the program is to send for that end; nullptr rows require
// no notification at all.
const Row kRows[] = {
    {"CleanRunSendsNone", Case::Clean, Bus::Address, 0, nullptr, {}},
    {"NoSettingsSendNone", Case::NoSettings, Bus::Address, 2, nullptr, {}},
    {"MissingDisk", Case::MissingDisk, Bus::Address, 2, "Tarvo: the backup disk is not plugged in",
     {"the destination's disk is not mounted: {DIR}/sys/media/alice/STICK",
      "Last good backup: no good backup recorded"}},
    {"UnreadableFile", Case::UnreadableFile, Bus::Address, 3, "Tarvo: 1 file was not copied",
     {"cannot copy {DIR}/src/locked.txt: Permission denied", "Last good backup: no good backup recorded"}},
    // A name that is no UTF-8 reaches the person with its byte shown as U+FFFD.
    {"UnreadableLatin1Name", Case::UnreadableLatin1Name, Bus::Address, 3, "Tarvo: 1 file was not copied",
     {"cannot copy {DIR}/src/caf\xEF\xBF\xBD.txt: Permission denied", "Last good backup: no good backup recorded"}},
    {"FailedRun", Case::Failure, Bus::Address, 1, "Tarvo: the backup failed",
     {"Division by zero (History is 0)", "Last good backup: no good backup recorded"}},
    {"BusInTheRuntimeFolder", Case::Failure, Bus::RuntimeFolder, 1, "Tarvo: the backup failed",
     {"Division by zero (History is 0)", "Last good backup: no good backup recorded"}},
    {"StaleRecordSaysHowLongAgo", Case::StaleFailure, Bus::Address, 1, "Tarvo: the backup failed",
     {"Division by zero (History is 0)", "the last good backup of {DIR}/bk was 8 days ago",
      "Last good backup: 8 days ago"}},
    // The same ends told to a real notification server.
    {"DesktopCleanRunSendsNone", Case::Clean, Bus::Desktop, 0, nullptr, {}},
    {"DesktopMissingDisk", Case::MissingDisk, Bus::Desktop, 2, "Tarvo: the backup disk is not plugged in",
     {"the destination's disk is not mounted: {DIR}/sys/media/alice/STICK",
      "Last good backup: no good backup recorded"}},
    {"DesktopUnreadableFile", Case::UnreadableFile, Bus::Desktop, 3, "Tarvo: 1 file was not copied",
     {"cannot copy {DIR}/src/locked.txt: Permission denied", "Last good backup: no good backup recorded"}},
    {"DesktopFailedRun", Case::Failure, Bus::Desktop, 1, "Tarvo: the backup failed",
     {"Division by zero (History is 0)", "Last good backup: no good backup recorded"}},
    {"NoServiceIsNoError", Case::Failure, Bus::NoService, 1, nullptr, {}},
    {"NoBusSendsNone", Case::Failure, Bus::None, 1, nullptr, {}},
    // Waited for a few seconds, then left: the run still ends, with its code.
    {"BusThatNeverAnswersHoldsNothing", Case::Failure, Bus::Mute, 1, nullptr, {}},
};

// Test names are the rows' names, which are unique and made only of letters.
INSTANTIATE_TEST_SUITE_P(Runs, ProgramNotify, testing::ValuesIn(kRows),
                         [](const testing::TestParamInfo<Row>& info) { return std::string(info.param.name); });

// A stop is someone's doing: it is recorded, not told, but a stale last
// good backup is still named on standard error.
TEST_F(ProgramNotifyStop, StoppedRunSendsNone) {
    store_settings(src, dst);
    // Started without a bus address; only the held run below is pointed at the test's bus.
    ASSERT_EQ(run().exit_code, 0);
    write_file(prog + "/Tarvo.status", "destination: " + dst + "\nlast run: " + record_time_days_ago(3.5) +
                                           "\nexit code: 0\nlast clean run: " + record_time_days_ago(3.5) + "\n");
    write_file(src + "/a.txt", "a, changed");
    std::string base = dir.str();
    base.pop_back();
    const SessionBus bus(base + "/run");
    NotificationServer server(bus.address());
    const std::string hold = dir / "hold", err = dir / "err";
    const std::string address = "DBUS_SESSION_BUS_ADDRESS=" + bus.address();
    // The environment names the hold point and file; the run's standard error goes to `err`.
    const pid_t pid = testing_support::start_program(
        prog + "/tarvo", cwd, {"TARVO_TEST_HOLD_AT=named", "TARVO_TEST_HOLD_FILE=" + hold, address}, err);
    // The hold file appearing shows the run has reached its hold point; on a timeout the run's
    // standard error is shown.
    ASSERT_TRUE(testing_support::wait_until([&] { return fs::exists(hold); }, 10)) << testing_support::read_file(err);
    ASSERT_EQ(kill(pid, SIGTERM), 0);
    // Gives the signal time to arrive before the hold file is removed and the run goes on.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    fs::remove(hold);
    // 128 + SIGTERM, the shell's code for a process ended by that signal, is 143.
    EXPECT_EQ(testing_support::wait_for(pid, 10), 128 + SIGTERM);
    // 3.5 days is named as 3 days on the line after the stop.
    EXPECT_EQ(testing_support::read_file(err), "tarvo: stopped by SIGTERM after copying 0 files\n"
                                               "tarvo: the last good backup of " + dst + " was 3 days ago\n");
    // A stopped run sends nothing, even with a server owning the name on its bus.
    EXPECT_TRUE(server.received().empty());
}

}  // namespace
