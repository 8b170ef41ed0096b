/*
 * Carries one request and one reply over each UNIX socket connection, both framed by a four-byte
 * length. On the source side, Instance binds the socket, and its notifier runs Accept, which
 * passes each caller of the same user to Serve; Serve looks the token up in m_handlers and writes
 * back what the handler returns. On the target side, Ask connects, sends its request and collects
 * the reply inside a nested event loop. Both sides gather bytes with ReadSome and test them with
 * FramedMessage until a frame is whole.
 */
#include "panel/views/PanelDragDropChannel.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QPointer>
#include <QSocketNotifier>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace {

constexpr int kReadWaitMs = 2000;

// A pid of 0 accepts any process of this user, as Accept needs; Ask passes the pid it expects.
bool PeerIsUs(int fd, uint32_t pid = 0) {
    ucred cred{};
    socklen_t len = sizeof cred;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0 || len != sizeof cred)
        return false;
    return cred.uid == getuid() && (pid == 0 || uint32_t(cred.pid) == pid);
}

bool MakeAddress(const std::string& path, sockaddr_un& addr) {
    std::memset(&addr, 0, sizeof addr);
    addr.sun_family = AF_UNIX;
    // An empty path from SocketPath ends here, so callers need no check of their own. The size
    // test keeps room for the terminating null.
    if (path.empty() || path.size() >= sizeof addr.sun_path)
        return false;
    std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    return true;
}

bool WriteAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        // Without MSG_NOSIGNAL, a peer that has already closed would raise SIGPIPE and by default
        // end the process; with it, send just fails.
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        done += size_t(n);
    }
    return true;
}

/// Appends what can be read now; false at the end of the stream or on an error.
bool ReadSome(int fd, std::string& buffer) {
    char chunk[4096];
    for (;;) {
        // MSG_DONTWAIT makes the loop stop once the socket is drained, even though the descriptor
        // itself is blocking.
        const ssize_t n = recv(fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            buffer.append(chunk, size_t(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        return n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    }
}

/// A whole framed message in `buffer`: 1, too long: -1, not yet: 0.
int FramedMessage(const std::string& buffer, std::string& payload) {
    if (buffer.size() < 4)
        return 0;
    uint32_t n = 0;
    // Least significant byte first: 2C 01 00 00 gives 44 + 256 = 300. The uint8_t cast stops bytes
    // from 80 up being sign-extended into the higher bits.
    for (int i = 0; i < 4; i++) n |= uint32_t(uint8_t(buffer[size_t(i)])) << (8 * i);
    if (n > kTransferMessageLimit)
        return -1;
    // The size is at least 4 here, so the subtraction cannot wrap. With n = 300, a buffer of 200
    // bytes has 196 of them and must wait; 304 are enough.
    if (buffer.size() - 4 < n)
        return 0;
    payload = buffer.substr(4, n);
    return 1;
}

}  // namespace

std::string DragChannel::SocketPath(uint32_t pid) {
    const char* dir = std::getenv("XDG_RUNTIME_DIR");
    if (!dir || dir[0] != '/')
        return std::string();
    struct stat st;
    // Only a folder of this user that others cannot enter.
    if (lstat(dir, &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != getuid() ||
        (st.st_mode & 077) != 0)
        return std::string();
    std::string path = dir;
    if (path.back() != '/')
        path += '/';
    return path + "tarnel-dnd-" + std::to_string(pid);
}

DragChannel* DragChannel::Instance() {
    // The application object owns the channel, and the QPointer turns null when it is deleted, so
    // no stale pointer is returned.
    static QPointer<DragChannel> channel;
    if (channel)
        return channel;
    const std::string path = SocketPath(uint32_t(getpid()));
    sockaddr_un addr;
    if (!QCoreApplication::instance() || !MakeAddress(path, addr))
        return nullptr;
    // Non-blocking, so that the loop in Accept ends when no connection is waiting.
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return nullptr;
    (void)unlink(path.c_str());  // left by an earlier process with this pid
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(fd, 8) != 0) {
        close(fd);
        (void)unlink(path.c_str());
        return nullptr;
    }
    channel = new DragChannel(fd, path);
    return channel;
}

DragChannel::DragChannel(int fd, std::string path)
    : QObject(QCoreApplication::instance()), m_fd(fd), m_path(std::move(path)) {
    m_notifier = new QSocketNotifier(qintptr(m_fd), QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] { Accept(); });
}

DragChannel::~DragChannel() {
    // The notifier goes first, so it never watches a closed descriptor.
    delete m_notifier;
    close(m_fd);
    (void)unlink(m_path.c_str());
}

void DragChannel::Accept() {
    for (;;) {
        const int fd = accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (PeerIsUs(fd))
            Serve(fd);
        close(fd);
    }
}

void DragChannel::Serve(int fd) {
    // A target writes its whole request at once.
    std::string buffer, payload;
    int state = 0;
    while (state == 0) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, kReadWaitMs) <= 0)
            return;
        const bool open = ReadSome(fd, buffer);
        // Tested even when the stream has ended, because the last read may have completed the
        // frame.
        state = FramedMessage(buffer, payload);
        if (!open && state == 0)
            return;
    }
    DropTransferRequest request;
    if (state < 0 || !DecodeRequest(payload, request))
        return;
    DropTransferReply reply;
    reply.info.version = kTransferFromSource;
    reply.info.pid = uint32_t(getpid());
    reply.result = S_FALSE;  // no such drag (any more): the target uses the file list
    auto it = m_handlers.find(request.token);
    if (it != m_handlers.end()) {
        const Handler handler = it->second;  // the handler may end the drag
        // A handler may run an event loop while it copies; with the notifier off, new connections
        // wait in the listen queue instead of re-entering Accept.
        m_notifier->setEnabled(false);
        // This replaces the defaults above entirely, so the handler must set info.pid itself: Ask
        // rejects a reply with another pid.
        reply = handler(request);
        m_notifier->setEnabled(true);
    }
    (void)WriteAll(fd, Frame(EncodeReply(reply)));
}

bool DragChannel::Ask(uint32_t pid, const DropTransferRequest& request, DropTransferReply& reply) {
    sockaddr_un addr;
    if (pid == 0 || !MakeAddress(SocketPath(pid), addr))
        return false;
    const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
              PeerIsUs(fd, pid) && WriteAll(fd, Frame(EncodeRequest(request)));
    std::string buffer, payload;
    int state = 0;
    if (ok) {
        // The source copies under its own progress window; this window keeps running.
        QEventLoop loop;
        QSocketNotifier notifier(qintptr(fd), QSocketNotifier::Read);
        QObject::connect(&notifier, &QSocketNotifier::activated, &loop, [&] {
            const bool open = ReadSome(fd, buffer);
            state = FramedMessage(buffer, payload);
            if (state != 0 || !open)
                loop.quit();
        });
        loop.exec();
    }
    close(fd);
    // True means only that a valid answer came; an unknown token also gives true, with S_FALSE in
    // reply.result.
    return ok && state > 0 && DecodeReply(payload, reply) && reply.info.pid == pid;
}
