#include "tray/tray_status.hpp"

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <system_error>

namespace malvek {
namespace {

using json = nlohmann::json;

// The listed keys of both objects; each may occur once.
enum class Field : std::uint8_t {
    none,
    has_problems,
    problem_domains,
    last_new_problem_at,
    notifications_sound_enabled,
    release,
    target,
    version,
    installed_version,
    release_url,
    count_,
};

Field status_field(std::string_view key) {
    if (key == "has_problems") return Field::has_problems;
    if (key == "problem_domains") return Field::problem_domains;
    if (key == "last_new_problem_at") return Field::last_new_problem_at;
    if (key == "notifications_sound_enabled") return Field::notifications_sound_enabled;
    if (key == "release") return Field::release;
    return Field::none;
}

Field release_field(std::string_view key) {
    if (key == "target") return Field::target;
    if (key == "version") return Field::version;
    if (key == "installed_version") return Field::installed_version;
    if (key == "release_url") return Field::release_url;
    return Field::none;
}

// Events arrive flat, without recursion, so nesting depth costs no stack. The reader tracks
// where it is: before the root, in the root object, in the release object, in the domains
// array, or inside an unknown key's value (counting depth until that value closes).
class StatusReader final : public nlohmann::json_sax<json> {
  public:
    std::optional<TrayStatus> take() {
        if (!finished_ || !seen(Field::has_problems)) return std::nullopt;
        if (status_.release && (!seen(Field::target) || !seen(Field::version))) return std::nullopt;
        return std::move(status_);
    }

    bool null() override {
        if (skipping()) return end_scalar_skip();
        switch (take_pending()) {
            case Field::last_new_problem_at:
                status_.last_new_problem_at.reset();
                return true;
            case Field::release:
                status_.release.reset();
                return true;
            case Field::installed_version:
                release().installed_version.reset();
                return true;
            case Field::release_url:
                release().release_url.reset();
                return true;
            default:
                return false;
        }
    }

    bool boolean(bool value) override {
        if (skipping()) return end_scalar_skip();
        switch (take_pending()) {
            case Field::has_problems:
                status_.has_problems = value;
                return true;
            case Field::notifications_sound_enabled:
                status_.notifications_sound_enabled = value;
                return true;
            default:
                return false;
        }
    }

    bool number_integer(number_integer_t) override { return any_other_scalar(); }
    bool number_unsigned(number_unsigned_t) override { return any_other_scalar(); }
    bool number_float(number_float_t, const string_t&) override { return any_other_scalar(); }
    bool binary(binary_t&) override { return false; }

    bool string(string_t& value) override {
        if (skipping()) return end_scalar_skip();
        if (place_ == Place::domains) {
            status_.problem_domains.push_back(std::move(value));
            return true;
        }
        switch (take_pending()) {
            case Field::last_new_problem_at:
                status_.last_new_problem_at = std::move(value);
                return true;
            case Field::target:
                release().target = std::move(value);
                return true;
            case Field::version:
                release().version = std::move(value);
                return true;
            case Field::installed_version:
                release().installed_version = std::move(value);
                return true;
            case Field::release_url:
                release().release_url = std::move(value);
                return true;
            default:
                return false;
        }
    }

    bool start_object(std::size_t) override {
        if (skipping() || pending_unknown_) return begin_or_deepen_skip();
        if (place_ == Place::before_root) {
            place_ = Place::root;
            return true;
        }
        if (place_ == Place::root && take_pending() == Field::release) {
            status_.release.emplace();
            place_ = Place::release;
            return true;
        }
        return false;
    }

    bool end_object() override {
        if (skipping()) return shallow_skip();
        if (place_ == Place::release) {
            place_ = Place::root;
            return true;
        }
        if (place_ == Place::root) {
            place_ = Place::after_root;
            finished_ = true;
            return true;
        }
        return false;
    }

    bool start_array(std::size_t) override {
        if (skipping() || pending_unknown_) return begin_or_deepen_skip();
        if (place_ == Place::root && take_pending() == Field::problem_domains) {
            place_ = Place::domains;
            return true;
        }
        return false;
    }

    bool end_array() override {
        if (skipping()) return shallow_skip();
        if (place_ == Place::domains) {
            place_ = Place::root;
            return true;
        }
        return false;
    }

    bool key(string_t& name) override {
        if (skipping()) return true;
        Field field = place_ == Place::root      ? status_field(name)
                      : place_ == Place::release ? release_field(name)
                                                 : Field::none;
        if (field == Field::none) {
            pending_unknown_ = true;
            return true;
        }
        if (seen(field)) return false;  // a listed key twice rejects the record
        seen_[static_cast<std::size_t>(field)] = true;
        pending_ = field;
        return true;
    }

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
        number_out_of_range_ = e.id == number_overflow_error;
        return false;
    }

    // The reader stopped at a well-formed number too large for a double, which it cannot skip.
    bool stopped_at_number_out_of_range() const { return number_out_of_range_; }

  private:
    enum class Place : std::uint8_t { before_root, root, release, domains, after_root };

    bool seen(Field f) const { return seen_[static_cast<std::size_t>(f)]; }
    TrayReleaseStatus& release() { return *status_.release; }

    Field take_pending() {
        Field f = pending_;
        pending_ = Field::none;
        return f;
    }

    // Numbers are never a listed value; under an unknown key they are skipped.
    bool any_other_scalar() {
        if (skipping()) return end_scalar_skip();
        return false;
    }

    bool skipping() const { return skip_depth_ > 0 || pending_unknown_; }

    // A scalar value: it ends the unknown key's value when it is that value itself.
    bool end_scalar_skip() {
        if (skip_depth_ == 0) pending_unknown_ = false;
        return true;
    }
    bool begin_or_deepen_skip() {
        pending_unknown_ = false;
        ++skip_depth_;
        return true;
    }
    bool shallow_skip() {
        --skip_depth_;
        return true;
    }

    TrayStatus status_;
    Place place_ = Place::before_root;
    Field pending_ = Field::none;
    bool pending_unknown_ = false;
    std::size_t skip_depth_ = 0;
    bool seen_[static_cast<std::size_t>(Field::count_)] = {};
    bool finished_ = false;
    bool number_out_of_range_ = false;

    static constexpr int number_overflow_error = 406;
};

// The length of the JSON number at the start of `text`, or 0 when none starts there:
// -?(0|[1-9][0-9]*)(.[0-9]+)?([eE][+-]?[0-9]+)?
std::size_t json_number_length(std::string_view text) {
    std::size_t i = 0;
    auto digit = [&](std::size_t at) { return at < text.size() && text[at] >= '0' && text[at] <= '9'; };
    auto digits = [&] {
        std::size_t start = i;
        while (digit(i)) ++i;
        return i > start;
    };
    if (i < text.size() && text[i] == '-') ++i;
    if (!digit(i)) return 0;
    if (text[i] == '0') ++i;
    else digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        if (!digits()) return 0;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
        if (!digits()) return 0;
    }
    return i;
}

// `body` with every well-formed number outside strings that a double cannot hold written as 0.
// A number is never a listed value, so this changes no verdict but the reader's refusal to skip.
std::string with_out_of_range_numbers_zeroed(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    bool in_string = false;
    for (std::size_t i = 0; i < body.size();) {
        char c = body[i];
        if (in_string) {
            out += c;
            if (c == '\\' && i + 1 < body.size()) out += body[++i];
            else if (c == '"') in_string = false;
            ++i;
            continue;
        }
        if (c == '"') in_string = true;
        std::size_t length = (c == '-' || (c >= '0' && c <= '9')) ? json_number_length(body.substr(i)) : 0;
        if (length == 0) {
            out += c;
            ++i;
            continue;
        }
        // Followed by more of a number ("1e400.5"), the text was no number to begin with.
        bool ends_there = i + length == body.size() ||
                          std::string_view("0123456789.eE+-").find(body[i + length]) == std::string_view::npos;
        double value;
        auto [end, error] = std::from_chars(body.data() + i, body.data() + i + length, value);
        bool whole = end == body.data() + i + length;
        if (ends_there && whole && error == std::errc::result_out_of_range) out += '0';
        else out.append(body.substr(i, length));
        i += length;
    }
    return out;
}

std::optional<TrayStatus> read_status(std::string_view body, bool& stopped_at_number_out_of_range) {
    StatusReader reader;
    bool ok = false;
    try {
        ok = json::sax_parse(body.begin(), body.end(), &reader, json::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false);
    } catch (const json::exception&) {
        return std::nullopt;
    }
    stopped_at_number_out_of_range = reader.stopped_at_number_out_of_range();
    if (!ok) return std::nullopt;
    return reader.take();
}

}  // namespace

std::optional<TrayStatus> parse_tray_status(std::string_view body) {
    // The JSON reader would pass over a byte-order mark silently; the record allows none.
    if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    // The JSON reader takes a NUL byte for the end of the input and would ignore what follows;
    // a raw NUL can stand nowhere in a JSON text.
    if (body.find('\0') != std::string_view::npos) return std::nullopt;
    bool number_out_of_range = false;
    auto status = read_status(body, number_out_of_range);
    if (status || !number_out_of_range) return status;
    // The JSON reader refuses a number beyond a double's range even where it would be skipped:
    // read once more with such numbers written as 0.
    return read_status(with_out_of_range_numbers_zeroed(body), number_out_of_range);
}

}  // namespace malvek
