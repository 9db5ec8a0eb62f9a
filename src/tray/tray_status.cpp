#include "tray/tray_status.hpp"

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>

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

    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
        return false;
    }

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
};

}  // namespace

std::optional<TrayStatus> parse_tray_status(std::string_view body) {
    // The JSON reader would pass over a byte-order mark silently; the record allows none.
    if (body.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    StatusReader reader;
    bool ok = false;
    try {
        ok = json::sax_parse(body.begin(), body.end(), &reader, json::input_format_t::json, /*strict=*/true,
                             /*ignore_comments=*/false);
    } catch (const json::exception&) {
        return std::nullopt;
    }
    if (!ok) return std::nullopt;
    return reader.take();
}

}  // namespace malvek
