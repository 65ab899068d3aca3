/*
 * Writes and reads one-line JSON records with a small writer and parser that need only the
 * standard library. The encode functions append keys in order to a Writer, whose line() closes the
 * object and adds the newline. The decode functions run a Parser over the whole line into a tree
 * of Value nodes, then pick fields from the tree by key and check type and range before filling a
 * struct. Keys they do not look up are ignored. Both directions share one UTF-8 check: Writer
 * replaces faulty bytes, whereas Parser refuses the line.
 */
#include "AudioDevicesRecord.h"

#include <charconv>
#include <cmath>
#include <utility>

namespace AudioDevicesRecord {
namespace {
// Ids and counts stay well inside a double's exact integers.
constexpr double kMaxWhole = 9007199254740991.0; // 2^53 - 1
// The records nest three deep; anything deeper is no record of ours.
constexpr int kMaxDepth = 8;

// The length of the valid UTF-8 sequence at s[i] (a byte of 0x80 or more),
// or 0: no overlong forms, no surrogates, nothing above U+10FFFF.
std::size_t utf8Length(std::string_view s, std::size_t i)
{
    // Reading past the end yields 0, which lies below every continuation range, so a sequence cut
    // off by the end of the text fails the ordinary checks: E2 82 alone gives 0.
    const auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0u; };
    const unsigned c = at(0);
    // Only the second byte's range depends on the lead byte. E0 needs A0 or more and F0 needs 90
    // or more to shut out overlong forms, ED stops at 9F before the surrogates, and F4 stops at
    // 8F, which ends at U+10FFFF. Leads C0 and C1 could only start overlong forms, so the first
    // branch begins at C2.
    unsigned lo = 0x80, hi = 0xBF;
    std::size_t n;
    if (c >= 0xC2 && c <= 0xDF) {
        n = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        n = 3;
        if (c == 0xE0)
            lo = 0xA0;
        else if (c == 0xED)
            hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
        n = 4;
        if (c == 0xF0)
            lo = 0x90;
        else if (c == 0xF4)
            hi = 0x8F;
    } else {
        return 0;
    }
    if (at(1) < lo || at(1) > hi)
        return 0;
    for (std::size_t k = 2; k < n; ++k)
        if (at(k) < 0x80 || at(k) > 0xBF)
            return 0;
    return n;
}

// Encodes one code point in the shortest form. U+00E9 takes the second branch: C0 | 3 = C3, then
// 80 | 29 = A9. Parser::text has already ruled out lone surrogates, and its pair arithmetic ends
// at U+10FFFF, so neither is tested here.
void appendUtf8(std::string& out, std::uint32_t cp)
{
    if (cp < 0x80) {
        out.push_back(char(cp));
    } else if (cp < 0x800) {
        out.push_back(char(0xC0 | (cp >> 6)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(char(0xE0 | (cp >> 12)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(char(0xF0 | (cp >> 18)));
        out.push_back(char(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(char(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(char(0x80 | (cp & 0x3F)));
    }
}

// ---- Writing ----

class Writer {
public:
    // Starts a member: the first key opens the object and later ones bring the comma, so there is
    // no separate opening call. Each key must be followed by exactly one value, which Writer does
    // not check.
    Writer& key(std::string_view k)
    {
        out_.push_back(first_ ? '{' : ',');
        first_ = false;
        text(k);
        out_.push_back(':');
        return *this;
    }
    void text(std::string_view s)
    {
        out_.push_back('"');
        for (std::size_t i = 0; i < s.size();) {
            const auto c = static_cast<unsigned char>(s[i]);
            if (c >= 0x80) {
                const std::size_t n = utf8Length(s, i);
                if (n)
                    out_.append(s.substr(i, n));
                else
                    out_.append("\xEF\xBF\xBD");
                // A faulty byte moves the scan on by one only, so valid text right after it is
                // kept: a, FF, b comes out as a, U+FFFD, b.
                i += n ? n : 1;
                continue;
            }
            ++i;
            switch (c) {
            case '"': out_.append("\\\""); break;
            case '\\': out_.append("\\\\"); break;
            // Escaping line breaks keeps each record on a single line; a raw one would split it
            // for a reader that goes line by line.
            case '\n': out_.append("\\n"); break;
            case '\r': out_.append("\\r"); break;
            case '\t': out_.append("\\t"); break;
            default:
                if (c < 0x20) {
                    static constexpr char kHex[] = "0123456789abcdef";
                    out_.append("\\u00");
                    out_.push_back(kHex[c >> 4]);
                    out_.push_back(kHex[c & 15]);
                } else {
                    out_.push_back(char(c));
                }
            }
        }
        out_.push_back('"');
    }
    void boolean(bool b) { out_.append(b ? "true" : "false"); }
    template <typename Int>
    void whole(Int v)
    {
        char buf[24];
        const auto end = std::to_chars(buf, buf + sizeof buf, v).ptr;
        out_.append(buf, end);
    }
    void raw(char c) { out_.push_back(c); }
    void raw(std::string_view s) { out_.append(s); }
    // Closes the object.
    std::string object()
    {
        // With no key written the brace was never opened, hence the pair. Moving out_ away leaves
        // the Writer spent: it must not be used again after object() or line().
        out_.append(first_ ? "{}" : "}");
        return std::move(out_);
    }
    // Closes the object and the line.
    std::string line() { return object() + '\n'; }

private:
    std::string out_;
    bool first_ = true;
};

void putDevice(Writer& w, const PulseDevice& d)
{
    // A nested object needs its own Writer, since first_ tracks the comma for one level only. Its
    // text goes into w raw because it is already quoted and escaped.
    Writer o;
    o.key("source").boolean(d.isSource);
    o.key("index").whole(d.index);
    o.key("name").text(d.name);
    o.key("description").text(d.description);
    o.key("vendor").text(d.vendor);
    o.key("bus").text(d.bus);
    o.key("formFactor").text(d.formFactor);
    o.key("class").text(d.deviceClass);
    o.key("profile").text(d.profile);
    o.key("rate").whole(d.rate);
    o.key("channels").whole(d.channels);
    w.raw(o.object());
}

// ---- Reading ----

struct Value {
    enum class Type { null, boolean, number, text, array, object };
    Type type = Type::null;
    bool boolean = false;
    double number = 0;
    std::string text;
    std::vector<Value> items;     // an array's items, or an object's values
    std::vector<std::string> keys; // an object's keys, beside its values

    // The value of key (the last one where a key repeats), or nothing.
    const Value* find(std::string_view key) const
    {
        for (std::size_t i = keys.size(); i-- > 0;)
            if (keys[i] == key)
                return &items[i];
        return nullptr;
    }
    bool is(Type t) const { return type == t; }
};

// Recursive-descent parser over a view it does not own: the line must outlive the Parser, while
// the Value it returns holds copies. p_ is the next unread byte. value, members, elements, number,
// text and hex4 move it past what they accept, and a false from any of them ends the whole parse.
class Parser {
public:
    explicit Parser(std::string_view s) : s_(s) {}

    std::optional<Value> object()
    {
        // Checks the UTF-8 of the entire line first, so text() can copy bytes of 0x80 and above
        // without looking at them again.
        for (std::size_t i = 0; i < s_.size();) {
            if (static_cast<unsigned char>(s_[i]) < 0x80) {
                ++i;
                continue;
            }
            const std::size_t n = utf8Length(s_, i);
            if (!n)
                return std::nullopt;
            i += n;
        }
        Value v;
        space();
        if (!peek('{') || !value(v, 0))
            return std::nullopt;
        space();
        if (p_ != s_.size())
            return std::nullopt;
        return v;
    }

private:
    bool peek(char c) const { return p_ < s_.size() && s_[p_] == c; }
    bool digit() const { return p_ < s_.size() && s_[p_] >= '0' && s_[p_] <= '9'; }
    void space()
    {
        while (peek(' ') || peek('\t') || peek('\n') || peek('\r'))
            ++p_;
    }
    bool word(std::string_view w)
    {
        if (s_.substr(p_, w.size()) != w)
            return false;
        p_ += w.size();
        return true;
    }

    bool value(Value& v, int depth)
    {
        space();
        if (peek('{') || peek('[')) {
            // The outermost object has depth 0, so eight nested containers pass and a ninth fails.
            // The limit bounds the recursion through members and elements, and with it the stack
            // used on deeply nested input.
            if (depth >= kMaxDepth)
                return false;
            return peek('{') ? members(v, depth) : elements(v, depth);
        }
        if (peek('"')) {
            v.type = Value::Type::text;
            return text(v.text);
        }
        if (word("true")) {
            v.type = Value::Type::boolean;
            v.boolean = true;
            return true;
        }
        if (word("false")) {
            v.type = Value::Type::boolean;
            return true;
        }
        if (word("null"))
            return true;
        return number(v);
    }

    // Entered at the opening brace, with the depth of this object. After a comma the loop demands
    // another key, so a trailing comma, as in {"a":1,}, is refused.
    bool members(Value& v, int depth)
    {
        v.type = Value::Type::object;
        ++p_;
        space();
        if (peek('}')) {
            ++p_;
            return true;
        }
        for (;;) {
            space();
            std::string key;
            if (!peek('"') || !text(key))
                return false;
            space();
            if (!peek(':'))
                return false;
            ++p_;
            Value item;
            if (!value(item, depth + 1))
                return false;
            v.keys.push_back(std::move(key));
            v.items.push_back(std::move(item));
            space();
            if (peek(',')) {
                ++p_;
                continue;
            }
            if (!peek('}'))
                return false;
            ++p_;
            return true;
        }
    }

    bool elements(Value& v, int depth)
    {
        v.type = Value::Type::array;
        ++p_;
        space();
        if (peek(']')) {
            ++p_;
            return true;
        }
        for (;;) {
            Value item;
            if (!value(item, depth + 1))
                return false;
            v.items.push_back(std::move(item));
            space();
            if (peek(',')) {
                ++p_;
                continue;
            }
            if (!peek(']'))
                return false;
            ++p_;
            return true;
        }
    }

    // -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
    bool number(Value& v)
    {
        // The grammar is checked by hand because from_chars alone would also take inf, nan and
        // leading zeros. Here 01 ends after the 0, and the caller then stumbles over the 1.
        const std::size_t start = p_;
        if (peek('-'))
            ++p_;
        if (peek('0')) {
            ++p_;
        } else {
            if (!digit())
                return false;
            while (digit())
                ++p_;
        }
        if (peek('.')) {
            ++p_;
            if (!digit())
                return false;
            while (digit())
                ++p_;
        }
        if (peek('e') || peek('E')) {
            ++p_;
            if (peek('+') || peek('-'))
                ++p_;
            if (!digit())
                return false;
            while (digit())
                ++p_;
        }
        const auto [end, ec] = std::from_chars(s_.data() + start, s_.data() + p_, v.number);
        v.type = Value::Type::number;
        // A magnitude outside a double's range, such as 1e999, comes back with an error code and
        // is refused.
        return ec == std::errc() && end == s_.data() + p_;
    }

    bool hex4(std::uint32_t& out)
    {
        if (p_ + 4 > s_.size())
            return false;
        // For an unsigned base-16 number from_chars takes neither a sign nor a 0x prefix, and the
        // end test demands all four digits: 12G4 stops after two.
        const auto [end, ec] = std::from_chars(s_.data() + p_, s_.data() + p_ + 4, out, 16);
        if (ec != std::errc() || end != s_.data() + p_ + 4)
            return false;
        p_ += 4;
        return true;
    }

    // Entered at the opening quote and left just past the closing one. Running out of input before
    // that quote is a failure.
    bool text(std::string& out)
    {
        ++p_; // the opening quote
        while (p_ < s_.size()) {
            const auto c = static_cast<unsigned char>(s_[p_++]);
            if (c == '"')
                return true;
            if (c < 0x20)
                return false;
            if (c != '\\') {
                out.push_back(char(c));
                continue;
            }
            if (p_ >= s_.size())
                return false;
            switch (s_[p_++]) {
            case '"': out.push_back('"'); break;
            case '\\': out.push_back('\\'); break;
            case '/': out.push_back('/'); break;
            case 'b': out.push_back('\b'); break;
            case 'f': out.push_back('\f'); break;
            case 'n': out.push_back('\n'); break;
            case 'r': out.push_back('\r'); break;
            case 't': out.push_back('\t'); break;
            case 'u': {
                std::uint32_t cp = 0;
                if (!hex4(cp) || (cp >= 0xDC00 && cp <= 0xDFFF))
                    return false;
                if (cp >= 0xD800 && cp <= 0xDBFF) {
                    std::uint32_t low = 0;
                    if (!word("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF)
                        return false;
                    cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
                }
                appendUtf8(out, cp);
                break;
            }
            default:
                return false;
            }
        }
        return false;
    }

    std::string_view s_;
    std::size_t p_ = 0;
};

// Judges a JSON number by value, not by spelling: 3, 3.0 and 3e0 all pass, 3.5 and -1 do not.
// Above the default limit neighbouring integers can share a double, so an id could come back
// changed: 9007199254740993 would read as 9007199254740992. The range test comes before the cast,
// which is undefined for a value that does not fit.
std::optional<std::uint64_t> whole(const Value* v, double max = kMaxWhole)
{
    if (!v || !v->is(Value::Type::number))
        return std::nullopt;
    const double d = v->number;
    if (d != std::floor(d) || d < 0 || d > max)
        return std::nullopt;
    return std::uint64_t(d);
}

const std::string* text(const Value* v) { return v && v->is(Value::Type::text) ? &v->text : nullptr; }

// A device is taken whole or not at all. Each of its eleven keys must be present; a text may be
// empty but not missing.
std::optional<PulseDevice> deviceFrom(const Value& o)
{
    if (!o.is(Value::Type::object))
        return std::nullopt;
    PulseDevice d;
    const Value* source = o.find("source");
    const auto index = whole(o.find("index"), 4294967295.0);
    const auto rate = whole(o.find("rate"), 4294967295.0);
    const auto channels = whole(o.find("channels"), 255);
    if (!source || !source->is(Value::Type::boolean) || !index || !rate || !channels)
        return std::nullopt;
    d.isSource = source->boolean;
    d.index = std::uint32_t(*index);
    d.rate = std::uint32_t(*rate);
    d.channels = int(*channels);
    const std::pair<const char*, std::string*> texts[] = {
        {"name", &d.name},   {"description", &d.description}, {"vendor", &d.vendor},  {"bus", &d.bus},
        {"formFactor", &d.formFactor}, {"class", &d.deviceClass}, {"profile", &d.profile},
    };
    for (const auto& [key, field] : texts) {
        const std::string* t = text(o.find(key));
        if (!t)
            return std::nullopt;
        *field = *t;
    }
    return d;
}
} // namespace

std::string encode(const Request& r)
{
    Writer w;
    w.key("id").whole(r.id);
    if (r.kind == Request::Kind::snapshot) {
        w.key("kind").text("snapshot");
    } else {
        w.key("kind").text("setDefault");
        w.key("name").text(r.name);
        w.key("source").boolean(r.source);
    }
    return w.line();
}

std::optional<Request> decodeRequest(std::string_view line)
{
    const auto o = Parser(line).object();
    if (!o)
        return std::nullopt;
    const auto id = whole(o->find("id"));
    const std::string* kind = text(o->find("kind"));
    if (!id || !kind)
        return std::nullopt;
    Request r;
    r.id = *id;
    if (*kind == "snapshot") {
        r.kind = Request::Kind::snapshot;
        return r;
    }
    const std::string* name = text(o->find("name"));
    const Value* source = o->find("source");
    if (*kind != "setDefault" || !name || !source || !source->is(Value::Type::boolean))
        return std::nullopt;
    r.kind = Request::Kind::setDefault;
    r.name = *name;
    r.source = source->boolean;
    return r;
}

std::string encode(const Reply& r)
{
    Writer w;
    switch (r.kind) {
    case Reply::Kind::up: w.key("kind").text("up"); break;
    case Reply::Kind::down: w.key("kind").text("down"); break;
    case Reply::Kind::changed: w.key("kind").text("changed"); break;
    case Reply::Kind::snapshot:
        w.key("kind").text("snapshot");
        w.key("id").whole(r.id);
        // Leaving out devices is what says there is no connection. An empty array says something
        // else: connected, with no devices.
        if (r.snapshot) {
            w.key("devices").raw('[');
            for (std::size_t i = 0; i < r.snapshot->devices.size(); ++i) {
                if (i)
                    w.raw(',');
                putDevice(w, r.snapshot->devices[i]);
            }
            w.raw(']');
            w.key("defaultSink").text(r.snapshot->defaultSink);
            w.key("defaultSource").text(r.snapshot->defaultSource);
        }
        break;
    case Reply::Kind::status:
        w.key("kind").text("status");
        w.key("id").whole(r.id);
        w.key("status").whole(r.status);
        break;
    }
    return w.line();
}

std::optional<Reply> decodeReply(std::string_view line)
{
    const auto o = Parser(line).object();
    if (!o)
        return std::nullopt;
    const std::string* kind = text(o->find("kind"));
    if (!kind)
        return std::nullopt;
    Reply r;
    // These three carry no id, so they are settled before the id is demanded.
    if (*kind == "up" || *kind == "down" || *kind == "changed") {
        r.kind = *kind == "up" ? Reply::Kind::up : *kind == "down" ? Reply::Kind::down : Reply::Kind::changed;
        return r;
    }
    const auto id = whole(o->find("id"));
    if (!id)
        return std::nullopt;
    r.id = *id;
    if (*kind == "status") {
        const Value* status = o->find("status");
        if (!status || !status->is(Value::Type::number))
            return std::nullopt;
        const double s = status->number;
        // Unlike an id, a status may be negative, so whole() does not fit here. The bounds are
        // checked before the cast to int: -5 passes, 2147483648 does not.
        if (s != std::floor(s) || std::fabs(s) > 2147483647.0)
            return std::nullopt;
        r.kind = Reply::Kind::status;
        r.status = int(s);
        return r;
    }
    if (*kind != "snapshot")
        return std::nullopt;
    r.kind = Reply::Kind::snapshot;
    const Value* devices = o->find("devices");
    // Only an absent key counts as no connection; a devices value of null is found, is no array
    // and is refused below. When devices is there, both default names must be too, though they may
    // be empty.
    if (!devices)
        return r; // not connected
    const std::string* sink = text(o->find("defaultSink"));
    const std::string* source = text(o->find("defaultSource"));
    if (!devices->is(Value::Type::array) || !sink || !source)
        return std::nullopt;
    PulseSnapshot snap;
    for (const Value& v : devices->items) {
        auto d = deviceFrom(v);
        if (!d)
            return std::nullopt;
        snap.devices.push_back(std::move(*d));
    }
    snap.defaultSink = *sink;
    snap.defaultSource = *source;
    r.snapshot = std::move(snap);
    return r;
}

} // namespace AudioDevicesRecord
