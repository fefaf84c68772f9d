/* floor_server: the raw floor the benchmarks hold pochta-server against. A
 * minimal single-threaded epoll request/response server: every "~" it reads
 * ends a request, and every request is answered with the same fixed reply of
 * REPLY_BYTES bytes ("SCH", then "x" up to the last byte, "~"), one write per
 * reply. No parsing, no store, no per-request allocation.
 *
 *   floor_server ADDR REPLY_BYTES      (port 12345; SIGINT/SIGTERM stop it)
 */
#define _GNU_SOURCE
#include <arpa/inet.h>
#include <errno.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

struct conn {
    unsigned owed;   /* replies not yet fully written */
    size_t sent;     /* bytes of the current reply already written */
    int waiting_out; /* EPOLLOUT is asked for */
};

static volatile sig_atomic_t stopping;
static void on_signal(int s) {
    (void)s;
    stopping = 1;
}

static char* reply;
static size_t reply_len;
static struct conn* conns;
static int epfd;

static void close_conn(int fd) {
    epoll_ctl(epfd, EPOLL_CTL_DEL, fd, NULL);
    close(fd);
    conns[fd] = (struct conn){0, 0, 0};
}

/* Writes what is owed; returns -1 when the connection is gone. */
static int flush_conn(int fd) {
    struct conn* c = &conns[fd];
    while (c->owed > 0) {
        ssize_t n = write(fd, reply + c->sent, reply_len - c->sent);
        if (n < 0) {
            if (errno == EAGAIN)
                break;
            return -1;
        }
        c->sent += (size_t)n;
        if (c->sent == reply_len) {
            c->sent = 0;
            c->owed--;
        }
    }
    if ((c->owed > 0) != c->waiting_out) {
        c->waiting_out = c->owed > 0;
        struct epoll_event ev = {.events = EPOLLIN | (c->waiting_out ? EPOLLOUT : 0u),
                                 .data.fd = fd};
        epoll_ctl(epfd, EPOLL_CTL_MOD, fd, &ev);
    }
    return 0;
}

int main(int argc, char** argv) {
    if (argc != 3) {
        fprintf(stderr, "usage: floor_server ADDR REPLY_BYTES\n");
        return 2;
    }
    reply_len = (size_t)atol(argv[2]);
    if (reply_len < 4) {
        fprintf(stderr, "floor_server: REPLY_BYTES must be at least 4\n");
        return 2;
    }
    reply = malloc(reply_len);
    memset(reply, 'x', reply_len);
    memcpy(reply, "SCH", 3);
    reply[reply_len - 1] = '~';

    struct rlimit lim;
    getrlimit(RLIMIT_NOFILE, &lim);
    conns = calloc(lim.rlim_cur, sizeof *conns);

    int lfd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    int one = 1;
    setsockopt(lfd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    struct sockaddr_in addr = {.sin_family = AF_INET, .sin_port = htons(12345)};
    if (inet_pton(AF_INET, argv[1], &addr.sin_addr) != 1 ||
        bind(lfd, (struct sockaddr*)&addr, sizeof addr) < 0 || listen(lfd, 4096) < 0) {
        perror("floor_server: listen");
        return 1;
    }
    signal(SIGINT, on_signal);
    signal(SIGTERM, on_signal);
    signal(SIGPIPE, SIG_IGN);

    epfd = epoll_create1(0);
    struct epoll_event ev = {.events = EPOLLIN, .data.fd = lfd};
    epoll_ctl(epfd, EPOLL_CTL_ADD, lfd, &ev);
    struct epoll_event events[256];
    char buf[4096];
    while (!stopping) {
        int n = epoll_wait(epfd, events, 256, 500);
        for (int i = 0; i < n; ++i) {
            int fd = events[i].data.fd;
            if (fd == lfd) {
                int cfd;
                while ((cfd = accept4(lfd, NULL, NULL, SOCK_NONBLOCK)) >= 0) {
                    if ((rlim_t)cfd >= lim.rlim_cur) {
                        close(cfd);
                        continue;
                    }
                    setsockopt(cfd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    struct epoll_event cev = {.events = EPOLLIN, .data.fd = cfd};
                    epoll_ctl(epfd, EPOLL_CTL_ADD, cfd, &cev);
                }
                continue;
            }
            if (events[i].events & EPOLLIN) {
                ssize_t got = read(fd, buf, sizeof buf);
                if (got <= 0 && !(got < 0 && errno == EAGAIN)) {
                    close_conn(fd);
                    continue;
                }
                for (ssize_t k = 0; k < got; ++k)
                    conns[fd].owed += buf[k] == '~';
            }
            if (flush_conn(fd) < 0)
                close_conn(fd);
        }
    }
    return 0;
}
