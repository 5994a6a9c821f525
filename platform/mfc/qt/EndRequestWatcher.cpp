#include "mfc/qt/EndRequestWatcher.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QEvent>
#include <QGuiApplication>
#include <QObject>
#include <QSessionManager>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <ctime>
#include <fcntl.h>
#include <sys/signalfd.h>
#include <unistd.h>

namespace {

// The signals a thread that does not block them took, one byte each, for the watcher. Written
// by the handler only: a one-byte write to a pipe is async-signal-safe and atomic.
int g_forwarded[2] = {-1, -1};

void Forward(int signal) {
    const int saved = errno;
    const unsigned char byte = static_cast<unsigned char>(signal);
    [[maybe_unused]] const ssize_t written = write(g_forwarded[1], &byte, 1);
    errno = saved;
}

sigset_t EndSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    sigaddset(&set, SIGHUP);
    sigaddset(&set, SIGINT);
    return set;
}

const char* SignalName(int signal) {
    switch (signal) {
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    case SIGINT:
        return "SIGINT";
    default:
        return "a signal";
    }
}

double MonotonicSeconds() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

} // namespace

void BlockEndSignals() {
    const sigset_t set = EndSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    std::signal(SIGPIPE, SIG_IGN);
    if (g_forwarded[0] >= 0 || pipe2(g_forwarded, O_CLOEXEC | O_NONBLOCK) != 0) {
        return; // without the pipe a signal keeps its usual effect on such a thread
    }
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        struct sigaction old {};
        sigaction(signal, nullptr, &old);
        // A signal the parent told the program to ignore stays ignored (nohup's SIGHUP).
        if (old.sa_handler == SIG_IGN) {
            continue;
        }
        struct sigaction action {};
        action.sa_handler = Forward;
        action.sa_flags = SA_RESTART;
        sigfillset(&action.sa_mask);
        sigaction(signal, &action, nullptr);
    }
}

// The signals arrive through a signalfd on the application's own event loop, so that they are
// handled on the window's thread between events, like any window message.
class EndRequestWatcher::Watch : public QObject {
public:
    explicit Watch(std::function<HWND()> mainWindow) : m_mainWindow(std::move(mainWindow)) {
        const sigset_t set = EndSignals();
        m_fd = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
        if (m_fd >= 0) {
            m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
            connect(m_notifier, &QSocketNotifier::activated, this, [this] { TakeSignals(); });
        }
        if (g_forwarded[0] >= 0) {
            auto* forwarded = new QSocketNotifier(g_forwarded[0], QSocketNotifier::Read, this);
            connect(forwarded, &QSocketNotifier::activated, this, [this] { TakeForwarded(); });
        }
        if (auto* app = qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
            connect(app, &QGuiApplication::commitDataRequest, this,
                    [this](QSessionManager& manager) { CommitData(manager); });
        }
        QCoreApplication::instance()->installEventFilter(this);
    }

    ~Watch() override {
        if (m_fd >= 0) {
            close(m_fd);
        }
    }

    int m_exitStatus = 0;

protected:
    // The session manager's last word after a shutdown it was not allowed to cancel comes as a
    // quit event; it is refused the same way.
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == QCoreApplication::instance() && event->type() == QEvent::Quit &&
            !MayEnd(ENDSESSION_LOGOFF)) {
            std::fprintf(stderr, "%s: an upgrade is in progress; the session's quit is refused\n",
                         Name().constData());
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static QByteArray Name() { return QCoreApplication::applicationName().toLocal8Bit(); }

    bool MayEnd(LPARAM reason) const {
        HWND window = m_mainWindow();
        return window == nullptr || SendMessage(window, WM_QUERYENDSESSION, 0, reason) != 0;
    }

    void CommitData(QSessionManager& manager) {
        if (MayEnd(ENDSESSION_LOGOFF)) {
            return;
        }
        // Only a session that lets its programs interact can be asked to stop its shutdown.
        if (manager.allowsInteraction()) {
            manager.cancel();
            std::fprintf(stderr, "%s: an upgrade is in progress; the session's logout is refused\n",
                         Name().constData());
        }
    }

    void TakeSignals() {
        signalfd_siginfo info{};
        while (read(m_fd, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            Take(static_cast<int>(info.ssi_signo));
        }
    }

    void TakeForwarded() {
        unsigned char byte = 0;
        while (read(g_forwarded[0], &byte, 1) == 1) {
            Take(byte);
        }
    }

    void Take(int signal) {
        const bool stopSignal = signal == SIGTERM || signal == SIGINT;
        if (MayEnd(ENDSESSION_CLOSEAPP)) {
            m_exitStatus = 128 + signal;
            QCoreApplication::exit(m_exitStatus); // every event loop, modal ones included
            return;
        }
        const double now = MonotonicSeconds();
        if (stopSignal && m_refusedAt >= 0 && now - m_refusedAt <= CONFIRM_SECONDS) {
            // The window reports the run it leaves; the worker is mid-transfer, so nothing may
            // run after this but the kernel's own clean-up of the process.
            if (HWND window = m_mainWindow()) {
                SendMessage(window, WM_ENDSESSION, TRUE, ENDSESSION_CLOSEAPP);
            }
            std::fflush(stderr);
            _exit(128 + signal);
        }
        if (stopSignal) {
            m_refusedAt = now;
            std::fprintf(stderr,
                         "%s: an upgrade is in progress; %s refused: stopping now would leave the "
                         "device half-written (a second one within %d s stops anyway)\n",
                         Name().constData(), SignalName(signal), CONFIRM_SECONDS);
        } else {
            std::fprintf(stderr, "%s: an upgrade is in progress; %s refused\n", Name().constData(),
                         SignalName(signal));
        }
    }

    std::function<HWND()> m_mainWindow;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    double m_refusedAt = -1;
};

EndRequestWatcher::EndRequestWatcher(std::function<HWND()> mainWindow)
    : m_watch(std::make_unique<Watch>(std::move(mainWindow))) {}

EndRequestWatcher::~EndRequestWatcher() = default;

int EndRequestWatcher::ExitStatus() const {
    return m_watch->m_exitStatus;
}
