// The key = value scanner of statement lines.
#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "reader_internal.h"

namespace {
// Parses words and key = value pairs with local pointers, storing the result and moving the
// scanner's position only once the whole item is accepted. A failed try therefore changes nothing,
// and a statement reader can test key after key at the same place.
const char* skip_space(const char* s)
{
    // The cast matters because isspace is undefined for negative char values.
    while (*s != '\0' && std::isspace(static_cast<unsigned char>(*s)))
        ++s;
    return s;
}
}  // namespace

const char* parse_double(const char* s, double& out)
{
    s = skip_space(s);
    // strtod also takes "inf", "nan" and hexadecimal forms; a length or a frequency is a decimal number.
    const char* q = s;
    if (*q == '+' || *q == '-')
        ++q;
    // Accepts "-.5" but rejects "inf", "nan" and a lone ".".
    if (!(std::isdigit(static_cast<unsigned char>(*q)) || (*q == '.' && std::isdigit(static_cast<unsigned char>(q[1])))))
        return nullptr;
    if (q[0] == '0' && (q[1] == 'x' || q[1] == 'X'))
        return nullptr;
    char* end = nullptr;
    double v = std::strtod(s, &end);
    // An overflowing value such as 1e999 becomes infinite and is rejected here.
    if (end == s || !std::isfinite(v))
        return nullptr;
    out = v;
    // Text directly after the number is left for the caller: "1.5w=2" stops at "w".
    return end;
}

bool Scanner::at_end() const { return *skip_space(pos_) == '\0'; }

const char* Scanner::rest() const { return skip_space(pos_); }

bool Scanner::word(std::string& out)
{
    const char* s = skip_space(pos_);
    if (*s == '\0')
        return false;
    const char* e = s;
    while (*e != '\0' && !std::isspace(static_cast<unsigned char>(*e)))
        ++e;
    out.assign(s, e);
    pos_ = e;
    return true;
}

// The key must be followed by "=" after optional space, so "w" fails on "wx=1" and the order in
// which readers try keys does not matter. Matching is case-sensitive.
const char* Scanner::value_start(const char* key) const
{
    const char* s = skip_space(pos_);
    std::size_t n = std::strlen(key);
    if (std::strncmp(s, key, n) != 0)
        return nullptr;
    s = skip_space(s + n);
    if (*s != '=')
        return nullptr;
    return skip_space(s + 1);
}

bool Scanner::key_double(const char* key, double& out)
{
    const char* v = value_start(key);
    if (v == nullptr)
        return false;
    double value;
    const char* end = parse_double(v, value);
    if (end == nullptr)
        return false;
    out = value;
    pos_ = end;
    return true;
}

bool Scanner::key_int(const char* key, int& out)
{
    const char* v = value_start(key);
    if (v == nullptr)
        return false;
    const char* q = v;
    if (*q == '+' || *q == '-')
        ++q;
    // Without a digit strtol would return 0 and pass for a valid value.
    if (!std::isdigit(static_cast<unsigned char>(*q)))
        return false;
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(v, &end, 10);
    // ERANGE catches overflow of long, the comparisons catch values such as 3000000000 where long
    // is wider than int.
    if (errno == ERANGE || value > INT_MAX || value < INT_MIN)
        return false;
    out = static_cast<int>(value);
    // For "2.5" this stops at ".5", which then fails as the next key.
    pos_ = end;
    return true;
}

bool Scanner::key_word(const char* key, std::string& out)
{
    const char* v = value_start(key);
    if (v == nullptr || *v == '\0')
        return false;
    const char* e = v;
    while (*e != '\0' && !std::isspace(static_cast<unsigned char>(*e)))
        ++e;
    out.assign(v, e);
    pos_ = e;
    return true;
}
