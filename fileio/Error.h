// One shape for what went wrong, in keelflash-cli and the file layer below it: the one line the
// user reads and the exit status it ends the program with. A failure is returned, never thrown
// or printed where it happens, up to the one place that reports it (keelflash-cli's main); a
// caller on the way may put its own words in front ("cannot save the flash: ...") or decide the
// status. The file layer does not know what its failures mean to a program: it leaves the status
// at 1, and the caller that knows sets it (keelflash-cli: the ExitStatus of one of its ExitCodes).
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace fileio {

struct Error {
    std::string text; // one line, without the program's name in front
    int status = 1;   // the process exit status, where the program ends on it
};

// A value, or the Error that took its place.
template <typename T> class [[nodiscard]] Expected {
public:
    Expected(T value) : m_result(std::move(value)) {}
    Expected(Error error) : m_result(std::move(error)) {}

    explicit operator bool() const { return std::holds_alternative<T>(m_result); }
    T& operator*() { return std::get<T>(m_result); }
    const T& operator*() const { return std::get<T>(m_result); }
    T* operator->() { return &std::get<T>(m_result); }
    const T* operator->() const { return &std::get<T>(m_result); }
    const Error& Failure() const { return std::get<Error>(m_result); }

private:
    std::variant<T, Error> m_result;
};

// Done, or the Error that stopped it.
template <> class [[nodiscard]] Expected<void> {
public:
    Expected() = default;
    Expected(Error error) : m_error(std::move(error)) {}

    explicit operator bool() const { return !m_error; }
    const Error& Failure() const { return *m_error; }

private:
    std::optional<Error> m_error;
};

} // namespace fileio
