// A descriptor of the supervisor's wait (FleetPoll.h) that another thread makes readable: the
// station's arrivals, which the system tells of on a thread of its own, wake the loop with it.
// A pipe on POSIX, a channel of the wait on Windows.
#pragma once

namespace cli {

class EventPipe {
public:
    EventPipe();
    ~EventPipe();
    EventPipe(const EventPipe&) = delete;
    EventPipe& operator=(const EventPipe&) = delete;

    int Fd() const { return m_read; }
    // Makes Fd() readable; from any thread.
    void Post();
    // Takes back what Post did.
    void Clear();

private:
    int m_read = -1, m_write = -1;
};

} // namespace cli
