// The strict status reader on arbitrary bodies. Beyond not crashing: a record it accepts is what
// the JSON library's document view of the same body says (the reader is a separate event-driven
// one that must agree with it), it has no NUL byte or byte-order mark, and the record written
// back as JSON reads as the same record.
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string_view>

#include "fuzz_check.hpp"
#include "tray/tray_status.hpp"

namespace {

using json = nlohmann::json;
using malvek::TrayReleaseStatus;
using malvek::TrayStatus;

std::optional<std::string> optional_string(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return std::nullopt;
    FUZZ_CHECK(it->is_string());
    return it->get<std::string>();
}

// The record the document says the body holds; the reader accepted it, so it must be well-typed.
TrayStatus from_document(const json& dom) {
    FUZZ_CHECK(dom.is_object());
    TrayStatus status;
    FUZZ_CHECK(dom.contains("has_problems") && dom["has_problems"].is_boolean());
    status.has_problems = dom["has_problems"].get<bool>();
    if (auto it = dom.find("problem_domains"); it != dom.end()) {
        FUZZ_CHECK(it->is_array());
        for (const auto& domain : *it) {
            FUZZ_CHECK(domain.is_string());
            status.problem_domains.push_back(domain.get<std::string>());
        }
    }
    status.last_new_problem_at = optional_string(dom, "last_new_problem_at");
    if (auto it = dom.find("notifications_sound_enabled"); it != dom.end()) {
        FUZZ_CHECK(it->is_boolean());
        status.notifications_sound_enabled = it->get<bool>();
    }
    if (auto it = dom.find("release"); it != dom.end() && !it->is_null()) {
        FUZZ_CHECK(it->is_object());
        TrayReleaseStatus release;
        auto target = optional_string(*it, "target");
        auto version = optional_string(*it, "version");
        FUZZ_CHECK(target && version);
        release.target = *target;
        release.version = *version;
        release.installed_version = optional_string(*it, "installed_version");
        release.release_url = optional_string(*it, "release_url");
        status.release = release;
    }
    return status;
}

json to_document(const TrayStatus& status) {
    json dom = {{"has_problems", status.has_problems},
                {"problem_domains", status.problem_domains},
                {"notifications_sound_enabled", status.notifications_sound_enabled}};
    if (status.last_new_problem_at) dom["last_new_problem_at"] = *status.last_new_problem_at;
    if (status.release) {
        json release = {{"target", status.release->target}, {"version", status.release->version}};
        if (status.release->installed_version) release["installed_version"] = *status.release->installed_version;
        if (status.release->release_url) release["release_url"] = *status.release->release_url;
        dom["release"] = release;
    }
    return dom;
}

bool same(const TrayStatus& a, const TrayStatus& b) {
    auto same_release = [](const TrayReleaseStatus& x, const TrayReleaseStatus& y) {
        return x.target == y.target && x.version == y.version && x.installed_version == y.installed_version &&
               x.release_url == y.release_url;
    };
    return a.has_problems == b.has_problems && a.problem_domains == b.problem_domains &&
           a.last_new_problem_at == b.last_new_problem_at &&
           a.notifications_sound_enabled == b.notifications_sound_enabled &&
           a.release.has_value() == b.release.has_value() && (!a.release || same_release(*a.release, *b.release));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view body(reinterpret_cast<const char*>(data), size);
    auto status = malvek::parse_tray_status(body);
    if (!status) return 0;

    FUZZ_CHECK(body.find('\0') == std::string_view::npos);
    FUZZ_CHECK(!body.starts_with("\xEF\xBB\xBF"));

    json dom;
    try {
        dom = json::parse(body.begin(), body.end(), nullptr, /*allow_exceptions=*/true, /*ignore_comments=*/false);
    } catch (const json::out_of_range&) {
        dom = nullptr;  // a number beyond a double's range, which the document view cannot hold
    } catch (const json::exception&) {
        FUZZ_CHECK(!"the reader accepted a body that is not JSON");
    }
    if (!dom.is_null()) FUZZ_CHECK(same(*status, from_document(dom)));

    auto again = malvek::parse_tray_status(to_document(*status).dump());
    FUZZ_CHECK(again && same(*status, *again));
    return 0;
}
