/*
 * Serves a Unix stream socket on which clients send newline-ended text commands and get back each
 * reply followed by a newline. open() checks the path, removes a stale socket file that nobody
 * listens on, binds it owner-only and starts a thread that runs run(). run() polls a wake pipe,
 * the listener and every client. Bytes travel through readFrom, feed and handleLine to
 * runControlLine, and replies build up in the client's output until writeTo sends them. The
 * destructor writes to the wake pipe, joins the thread, and unlinks the socket file only while it
 * is still the same inode.
 */
#include "simulation/SimControlSocket.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include "simulation/SimControlCommands.h"

namespace tarvik::sim
{
namespace
{
/** Replies waiting beyond this stop the reading of more commands from that client. */
constexpr size_t maxPendingOutput = 64 * 1024;
// Bytes taken per recv call; it sizes the stack buffer in readFrom.
constexpr size_t readChunk = 4096;
/** How long the listener rests when accept has no descriptor to give. */
constexpr int outOfDescriptorsPauseMs = 100;

// The state of one connection: input holds a partial line across reads, and output holds the
// replies not yet sent.
struct Client
{
    int fd = -1;
    std::string input, output;
    bool discarding = false; ///< inside a line that was too long, up to its newline
    bool closing = false;    ///< the client sent end-of-file; close once the replies are out
};

// Must be called straight after the failing call, before anything else can change errno.
std::string systemError (const char* what) { return std::string (what) + ": " + std::strerror (errno); }

void closeQuietly (int fd)
{
    if (fd >= 0)
        ::close (fd);
}

// Rejects any path that would not fit together with its terminating NUL; Linux's 108-byte sun_path
// allows at most 107 characters.
bool fillAddress (const std::string& path, sockaddr_un& address)
{
    std::memset (&address, 0, sizeof (address));
    address.sun_family = AF_UNIX;
    if (path.empty() || path.size() >= sizeof (address.sun_path))
        return false;
    // The terminating NUL is copied as well.
    std::memcpy (address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

/** Whether a program still accepts connections on the socket file at the address. */
bool someoneListens (const sockaddr_un& address)
{
    // Non-blocking, so a live server with a full backlog cannot hold us up: that is EAGAIN.
    const int probe = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (probe < 0)
        return false;
    // A successful connect, or EAGAIN from a full backlog, means a live server. Any other error,
    // such as the refusal a stale file gives, counts as nobody.
    const bool listening = ::connect (probe, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) == 0
                        || errno == EAGAIN;
    ::close (probe);
    return listening;
}

void handleLine (Client& client, std::string_view line)
{
    // This limit is the only check for a line that arrived whole within one chunk, because feed
    // passes such a line through without buffering it.
    if (line.size() > SimControlSocket::maxLineLength)
        client.output += "error: line too long\n";
    else
        client.output += runControlLine (line, Simulation::get()) + "\n";
}

// Splits a chunk at its newlines. For example, with "ab" held in input and the chunk "c\nd", "abc"
// is handled and "d" stays in input.
void feed (Client& client, const char* data, size_t size)
{
    size_t pos = 0;
    while (pos < size)
    {
        const auto* newline = static_cast<const char*> (std::memchr (data + pos, '\n', size - pos));
        const size_t end = newline != nullptr ? (size_t) (newline - data) : size;

        if (client.discarding)
        {
            // While discarding, bytes are dropped up to the next newline, and that newline ends
            // the discarding, so the following line starts fresh.
            client.discarding = newline == nullptr;
        }
        else if (newline == nullptr)
        {
            client.input.append (data + pos, end - pos);
            // The error is reported once, when the buffered part first passes the limit; the rest
            // of that line is then dropped.
            if (client.input.size() > SimControlSocket::maxLineLength)
            {
                client.output += "error: line too long\n";
                client.input.clear();
                client.discarding = true;
            }
        }
        else if (client.input.empty())
        {
            // A whole line with nothing buffered before it is handled straight from the receive
            // buffer, without a copy.
            handleLine (client, std::string_view (data + pos, end - pos));
        }
        else
        {
            client.input.append (data + pos, end - pos);
            handleLine (client, client.input);
            client.input.clear();
        }

        // Steps past the newline, or ends the loop when there is none.
        pos = newline != nullptr ? end + 1 : size;
    }
}

/** Reads what is there; false when the connection is broken. */
bool readFrom (Client& client)
{
    char buffer[readChunk];
    const auto n = ::recv (client.fd, buffer, sizeof (buffer), MSG_DONTWAIT);
    if (n > 0)
    {
        feed (client, buffer, (size_t) n);
        return true;
    }
    if (n == 0)
    {
        client.closing = true; // a command without its newline is dropped
        client.input.clear();
        return true;
    }
    // EAGAIN, EWOULDBLOCK and EINTR mean nothing to read yet, so the connection is kept; any other
    // error drops it.
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
}

/** Sends what it can; false when the connection is broken. */
bool writeTo (Client& client)
{
    while (! client.output.empty())
    {
        // MSG_NOSIGNAL makes a vanished peer give EPIPE instead of raising SIGPIPE.
        const auto n = ::send (client.fd, client.output.data(), client.output.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
        if (n < 0)
            return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
        // After a partial send the sent bytes are erased and the loop tries again, until the data
        // runs out or the socket would block.
        client.output.erase (0, (size_t) n);
    }
    return true;
}
} // namespace

std::unique_ptr<SimControlSocket> SimControlSocket::open (const std::string& path, std::string& error)
{
    sockaddr_un address;
    if (! fillAddress (path, address))
    {
        error = path.empty() ? "no path given" : "path too long for a Unix socket";
        return nullptr;
    }

    struct stat existing;
    // lstat does not follow a symlink, so a link at the path counts as "not a socket".
    if (::lstat (path.c_str(), &existing) == 0)
    {
        if (! S_ISSOCK (existing.st_mode))
        {
            error = "the path exists and is not a socket";
            return nullptr;
        }
        if (someoneListens (address))
        {
            error = "another program is serving this socket";
            return nullptr;
        }
        // ENOENT is accepted: the file may have gone between the lstat and the unlink.
        if (::unlink (path.c_str()) != 0 && errno != ENOENT)
        {
            error = systemError ("cannot remove the stale socket");
            return nullptr;
        }
    }

    const int listener = ::socket (AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
    {
        error = systemError ("socket");
        return nullptr;
    }

    // Linux creates the socket file with the socket's own mode (less the umask), so it is
    // never reachable by others, not even between bind and the chmod below.
    ::fchmod (listener, S_IRUSR | S_IWUSR);

    struct stat bound;
    if (::bind (listener, reinterpret_cast<const sockaddr*> (&address), sizeof (address)) != 0)
    {
        error = systemError ("bind");
        ::close (listener);
        return nullptr;
    }

    // Checks that the bound file is a socket, and calls chmod only when its mode is not already
    // 0600.
    if (::lstat (path.c_str(), &bound) != 0 || ! S_ISSOCK (bound.st_mode)
        || ((bound.st_mode & 07777) != 0600 && ::chmod (path.c_str(), 0600) != 0))
    {
        error = systemError ("cannot make the socket owner-only");
        ::unlink (path.c_str());
        ::close (listener);
        return nullptr;
    }

    // The destructor writes to this pipe; its read end, polled by run(), stops the thread.
    int wake[2] { -1, -1 };
    if (::listen (listener, 16) != 0 || ::pipe2 (wake, O_CLOEXEC | O_NONBLOCK) != 0)
    {
        error = systemError ("listen");
        ::unlink (path.c_str());
        ::close (listener);
        return nullptr;
    }

    return std::unique_ptr<SimControlSocket> (
        new SimControlSocket (path, listener, wake[0], wake[1], bound.st_dev, bound.st_ino));
}

SimControlSocket::SimControlSocket (std::string socketPath, int listener, int wakeRead, int wakeWrite,
                                    dev_t device, ino_t inode)
    : path (std::move (socketPath)),
      listenFd (listener),
      wakeReadFd (wakeRead),
      wakeWriteFd (wakeWrite),
      fileDevice (device),
      fileInode (inode)
{
    // Started only after every field has been set, because run() reads them.
    thread = std::thread ([this] { run(); });
}

SimControlSocket::~SimControlSocket()
{
    const char stop = 1;
    while (::write (wakeWriteFd, &stop, 1) < 0 && errno == EINTR)
    {
    }
    // Joined before the descriptors are closed, so the thread never polls one that is closed.
    thread.join();

    // Only our own socket file: something else may have been put there meanwhile.
    struct stat now;
    // Device and inode must match the file bound in open(); a different file now at the path is
    // left alone.
    if (::lstat (path.c_str(), &now) == 0 && S_ISSOCK (now.st_mode) && now.st_dev == fileDevice
        && now.st_ino == fileInode)
        ::unlink (path.c_str());

    closeQuietly (listenFd);
    closeQuietly (wakeReadFd);
    closeQuietly (wakeWriteFd);
}

void SimControlSocket::run()
{
    std::vector<Client> clients;
    std::vector<pollfd> fds;
    using Clock = std::chrono::steady_clock;
    std::optional<Clock::time_point> listenerRestsUntil;

    for (;;)
    {
        if (listenerRestsUntil && Clock::now() >= *listenerRestsUntil)
            listenerRestsUntil.reset();
        const bool listenerResting = listenerRestsUntil.has_value();

        // Out of descriptors, the listener stays readable and accept keeps failing: polled
        // again at once it would spin. Left out for a moment, its clients wait in the queue.
        fds.clear();
        fds.push_back ({ wakeReadFd, POLLIN, 0 });
        // poll ignores a negative descriptor, so a resting listener is skipped without changing
        // the layout of fds.
        fds.push_back ({ listenerResting ? -1 : listenFd, POLLIN, 0 });
        for (auto& c : clients)
        {
            short events = 0;
            // A closing client, or one whose output has reached 64 KiB, is not read from until its
            // replies drain, so a client that never reads cannot grow output without bound.
            if (! c.closing && c.output.size() < maxPendingOutput)
                events |= POLLIN;
            if (! c.output.empty())
                events |= POLLOUT;
            fds.push_back ({ c.fd, events, 0 });
        }

        const auto timeout = listenerResting
                                 ? (int) std::chrono::ceil<std::chrono::milliseconds> (*listenerRestsUntil - Clock::now()).count()
                                 : -1;
        // The remaining rest is rounded up to whole milliseconds and kept at least 1: a rest with
        // 0.3 ms left waits 1 ms instead of polling with 0 and spinning.
        if (::poll (fds.data(), (nfds_t) fds.size(), listenerResting ? std::max (timeout, 1) : -1) < 0)
        {
            if (errno == EINTR)
                continue;
            break;
        }

        // Any event on the wake pipe, POLLHUP included, ends the loop.
        if (fds[0].revents != 0)
            break;

        // Clients first: fds[2 + i] belongs to clients[i] only until the list changes.
        std::vector<Client> kept;
        kept.reserve (clients.size());
        for (size_t i = 0; i < clients.size(); ++i)
        {
            auto& c = clients[i];
            const auto revents = fds[2 + i].revents;
            bool alive = (revents & POLLNVAL) == 0;

            // POLLHUP and POLLERR also lead to a read, so that recv reports the end-of-file or the
            // error.
            if (alive && (revents & (POLLIN | POLLHUP | POLLERR)) != 0 && ! c.closing
                && c.output.size() < maxPendingOutput)
                alive = readFrom (c);
            if (alive && (revents & (POLLOUT | POLLHUP | POLLERR)) != 0)
                alive = writeTo (c);
            if (alive && (revents & POLLERR) != 0)
                alive = false;
            // A client that has sent end-of-file is closed once all its replies are out.
            if (alive && c.closing && c.output.empty())
                alive = false;

            if (alive)
                kept.push_back (std::move (c));
            else
                ::close (c.fd);
        }
        clients = std::move (kept);

        if ((fds[1].revents & POLLIN) != 0)
        {
            // Accepts until the backlog is empty, since one POLLIN can stand for several waiting
            // connections.
            for (;;)
            {
                const int fd = ::accept4 (listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
                if (fd < 0)
                {
                    // Resource errors rest the listener for 100 ms; any other error, EAGAIN
                    // included, only ends this round.
                    if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM)
                        listenerRestsUntil = Clock::now() + std::chrono::milliseconds (outOfDescriptorsPauseMs);
                    break;
                }

                // Over the limit, the client gets one non-blocking try at the busy line and is
                // then closed.
                if ((int) clients.size() >= maxClients)
                {
                    static constexpr char busy[] = "error: too many clients\n";
                    [[maybe_unused]] const auto sent = ::send (fd, busy, sizeof (busy) - 1, MSG_DONTWAIT | MSG_NOSIGNAL);
                    ::close (fd);
                    continue;
                }

                Client c;
                c.fd = fd;
                clients.push_back (std::move (c));
            }
        }
    }

    for (auto& c : clients)
        ::close (c.fd);
}

std::unique_ptr<SimControlSocket> startControlSocketFromEnvironment()
{
    const char* path = std::getenv ("TARVIK_SIM_SOCKET");
    // An unset or empty variable means no socket is wanted.
    if (path == nullptr || *path == 0)
        return nullptr;

    std::string error;
    auto socket = SimControlSocket::open (path, error);
    // A failure is only reported on stderr, and the caller receives nullptr.
    if (socket == nullptr)
        std::fprintf (stderr, "Control socket %s not opened: %s\n", path, error.c_str());
    return socket;
}
} // namespace tarvik::sim
