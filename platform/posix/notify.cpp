#include "platform/notify.h"

#include <dbus/dbus.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <thread>

namespace platform {
namespace {

// Each call on the bus waits at most this long: a bus or a notification
// service that does not answer must not hold up the end of a run.
constexpr int kCallTimeoutMs = 2000;

// The session bus's address, or empty where there is none (cron, a server).
std::string session_bus_address() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address && *address) return address;
    // A systemd user service gets no address, but the user's bus listens here.
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || runtime[0] != '/') return {};
    const std::string socket = std::string(runtime) + "/bus";
    struct stat about {};
    if (stat(socket.c_str(), &about) != 0 || !S_ISSOCK(about.st_mode)) return {};
    return "unix:path=" + socket;
}

// One method call answered within the timeout; false on any error (no such
// service included), which the caller passes over.
bool call(DBusConnection* connection, DBusMessage* message) {
    DBusError error;
    dbus_error_init(&error);
    DBusMessage* reply = dbus_connection_send_with_reply_and_block(connection, message, kCallTimeoutMs, &error);
    dbus_message_unref(message);
    if (reply == nullptr) {
        dbus_error_free(&error);
        return false;
    }
    dbus_message_unref(reply);
    return true;
}

// `text` with each byte that is no part of UTF-8 (a file name's Latin-1
// byte, say) shown as U+FFFD: libdbus aborts the program on such text, and
// the notification must still reach the person.
std::string readable(const std::string& text) {
    if (dbus_validate_utf8(text.c_str(), nullptr)) return text;
    std::string out;
    for (std::size_t at = 0; at < text.size();) {
        std::size_t length = 1;
        while (length <= 4 && !dbus_validate_utf8(text.substr(at, length).c_str(), nullptr)) ++length;
        if (length > 4 || at + length > text.size()) {
            out += "\xEF\xBF\xBD";
            ++at;
        } else {
            out += text.substr(at, length);
            at += length;
        }
    }
    return out;
}

bool append_notification(DBusMessage* message, const std::string& title, const std::string& body) {
    const char* app_name = "Tarvo";
    const std::uint32_t replaces_id = 0;
    const char* app_icon = "tarvo";  // dist/tarvo.svg, installed in the icon theme
    const char* summary = title.c_str();
    const char* text = body.c_str();
    const std::int32_t expire_timeout = -1;  // the server's own
    DBusMessageIter args;
    dbus_message_iter_init_append(message, &args);
    if (!dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app_name) ||
        !dbus_message_iter_append_basic(&args, DBUS_TYPE_UINT32, &replaces_id) ||
        !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &app_icon) ||
        !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &summary) ||
        !dbus_message_iter_append_basic(&args, DBUS_TYPE_STRING, &text))
        return false;
    DBusMessageIter actions;
    if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, DBUS_TYPE_STRING_AS_STRING, &actions) ||
        !dbus_message_iter_close_container(&args, &actions))
        return false;
    DBusMessageIter hints;
    if (!dbus_message_iter_open_container(&args, DBUS_TYPE_ARRAY, "{sv}", &hints) ||
        !dbus_message_iter_close_container(&args, &hints))
        return false;
    return dbus_message_iter_append_basic(&args, DBUS_TYPE_INT32, &expire_timeout);
}

void send_notification(const std::string& title, const std::string& body) {
    const std::string address = session_bus_address();
    if (address.empty()) return;
    DBusError error;
    dbus_error_init(&error);
    // A private connection of its own, closed here: nothing else of the
    // program uses the bus, and a lost bus must not end the program.
    DBusConnection* connection = dbus_connection_open_private(address.c_str(), &error);
    if (connection == nullptr) {
        dbus_error_free(&error);
        return;
    }
    dbus_connection_set_exit_on_disconnect(connection, FALSE);
    // Hello registers the connection on the bus, sent by hand to bound its
    // wait (dbus_bus_register waits up to 25 s).
    DBusMessage* hello = dbus_message_new_method_call(DBUS_SERVICE_DBUS, DBUS_PATH_DBUS, DBUS_INTERFACE_DBUS, "Hello");
    if (hello != nullptr && call(connection, hello)) {
        DBusMessage* notify = dbus_message_new_method_call("org.freedesktop.Notifications", "/org/freedesktop/Notifications",
                                                           "org.freedesktop.Notifications", "Notify");
        if (notify != nullptr) {
            if (append_notification(notify, readable(title), readable(body)))
                call(connection, notify);  // no notification service is no error
            else
                dbus_message_unref(notify);
        }
    }
    dbus_connection_close(connection);
    dbus_connection_unref(connection);
}

}  // namespace

// Connecting has no timeout of its own: a bus that takes the connection and
// never answers would hold the run's end for ever. The notification is sent
// on a thread of its own, waited for a few seconds, then left behind.
void notify_desktop(const std::string& title, const std::string& body) {
    if (session_bus_address().empty()) return;
    auto sent = std::make_shared<std::promise<void>>();
    std::future<void> done = sent->get_future();
    std::thread([title, body, sent] {
        send_notification(title, body);
        sent->set_value();
    }).detach();
    done.wait_for(std::chrono::seconds(5));
}

}  // namespace platform
