#pragma once
// The local channel through which a drop target in another process of this program asks
// the source of a drag to copy archive items straight into the target's folder. Each
// process that starts a drag of archive items listens on a UNIX socket
// "tarnel-dnd-<pid>" in the user's private runtime folder ($XDG_RUNTIME_DIR, which must be
// owned by the user and closed to others); the socket is mode 0600, and both ends check
// with SO_PEERCRED that the other end runs as the same user (the target also that it is
// the process the drag record names). Without a private runtime folder there is no
// channel and targets fall back to the file list.
//
// Thread contract: window thread only. Ownership: one listening channel per process,
// owned by the application object; the socket goes with it.
#include <QObject>
#include <functional>
#include <map>

#include "panel/PanelDropTransfer.h"

class QSocketNotifier;

class DragChannel final : public QObject {
    Q_OBJECT
  public:
    using Handler = std::function<DropTransferReply(const DropTransferRequest&)>;

    /// The listening channel of this process (made on first use); null when none can be.
    static DragChannel* Instance();
    ~DragChannel() override;

    /// Requests naming `token` go to `handler` until it is removed; others are refused.
    void Register(const DragToken& token, Handler handler) { m_handlers[token] = handler; }
    void Unregister(const DragToken& token) { m_handlers.erase(token); }

    /// Sends `request` to process `pid` and waits (the window keeps running) for its
    /// answer. False when there is no such source of this user or no answer.
    static bool Ask(uint32_t pid, const DropTransferRequest& request, DropTransferReply& reply);
    /// The socket path of process `pid`; empty without a private runtime folder.
    static std::string SocketPath(uint32_t pid);

  private:
    DragChannel(int fd, std::string path);
    void Accept();
    void Serve(int fd);

    int m_fd;
    std::string m_path;
    QSocketNotifier* m_notifier = nullptr;
    std::map<DragToken, Handler> m_handlers;
};
