/*
 * Writes a clip's manifest as JSON and reads it back strictly, then checks WebP frame headers
 * against the size it declares. Parsing runs in two passes: the JSON library builds the values and
 * notes repeated top-level keys, then a second walk over the same text records offsets so that
 * field errors can give a line and column. Loading a clip first confines the manifest to the pet's
 * folder, then checks its values, then each frame in order, and returns the clip only if every
 * step passes. The check for a single served frame uses the same parser and header test, but lets
 * through files that no manifest lists.
 */
#include "media/manifest.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <set>
#include <vector>

#include "core/fs.hpp"
#include "core/json.hpp"
#include "core/json_read.hpp"
#include "core/try.hpp"
#include "core/utf8.hpp"
#include "media/webp.hpp"

namespace tovalin {

namespace {

// Where things end in a manifest text that parsed: the root object's closing brace, each
// top-level key and its value, and the elements of `frames`. Errors about a field name the line
// and column there, as the JSON reader does for the syntax.
class ManifestPositions {
public:
    // Must be given text that the JSON parser has already accepted: the walk assumes balanced
    // brackets, a colon after each key and a value after each colon. For `{"fps": 8}` the key
    // closes at offset 5, the colon is at 6, the value starts and ends at 8, and the object ends
    // at 9. Text that does not open with a brace leaves the offsets at 0.
    explicit ManifestPositions(std::string_view text) : m_text(text) {
        std::size_t i = skip_ws(0);
        if (i >= text.size() || text[i] != '{') return;
        ++i;
        while (true) {
            i = skip_ws(i);
            if (i >= text.size() || text[i] == '}') break;
            std::size_t key_end = skip_string(i);
            std::string key = key_text(i, key_end);
            i = skip_ws(key_end + 1) + 1;  // past the colon
            i = skip_ws(i);
            std::size_t value_end = skip_value(i);
            // Only the first `frames` array is recorded, so a repeated key cannot append its
            // elements and shift the indexes that frame_end looks up.
            if (key == "frames" && text[i] == '[' && !m_frames_seen) {
                std::size_t j = skip_ws(i + 1);
                while (j < value_end && text[j] != ']') {
                    std::size_t element_end = skip_value(j);
                    m_frame_ends.push_back(element_end);
                    j = skip_ws(element_end + 1);
                    if (j < value_end && text[j] == ',') j = skip_ws(j + 1);
                }
                m_frames_seen = true;
            }
            // The first occurrence of a key supplies its value position and the second supplies
            // the duplicate position; later repeats change neither.
            if (!m_value_end.contains(key))
                m_value_end[key] = value_end;
            else if (!m_duplicate_key_end.contains(key))
                m_duplicate_key_end[key] = key_end;
            i = skip_ws(value_end + 1);
            if (i < text.size() && text[i] == ',') ++i;
        }
        m_object_end = i;
    }

    std::string object_end() const { return at(m_object_end); }
    std::string value_end(const std::string& key) const {
        auto it = m_value_end.find(key);
        return at(it == m_value_end.end() ? m_object_end : it->second);
    }
    std::string duplicate_key_end(const std::string& key) const {
        auto it = m_duplicate_key_end.find(key);
        return at(it == m_duplicate_key_end.end() ? m_object_end : it->second);
    }
    // `index` counts elements of the `frames` array. An index past the recorded ones falls back to
    // the end of the object, as an unknown key does in the lookups above.
    std::string frame_end(std::size_t index) const {
        return at(index < m_frame_ends.size() ? m_frame_ends[index] : m_object_end);
    }

private:
    std::string key_text(std::size_t open, std::size_t close) const {
        auto parsed = Json::parse(m_text.substr(open, close - open + 1), nullptr, false);
        return parsed.is_string() ? parsed.get<std::string>() : std::string();
    }
    // " at line {} column {}" for the character at `offset` (both counted from 1).
    std::string at(std::size_t offset) const {
        offset = std::min(offset, m_text.empty() ? 0 : m_text.size() - 1);
        std::size_t line = 1, column = 1;
        for (std::size_t k = 0; k < offset; ++k) {
            if (m_text[k] == '\n') {
                ++line;
                column = 1;
            } else {
                ++column;
            }
        }
        return fmt::format(" at line {} column {}", line, column);
    }
    std::size_t skip_ws(std::size_t i) const {
        while (i < m_text.size() && (m_text[i] == ' ' || m_text[i] == '\t' || m_text[i] == '\n' || m_text[i] == '\r'))
            ++i;
        return i;
    }
    // The index of the closing quote of the string opening at `i`.
    std::size_t skip_string(std::size_t i) const {
        for (++i; i < m_text.size(); ++i) {
            // Steps over the escaped character, so `\"` does not end the string and the second
            // backslash of `\\` does not escape the quote after it.
            if (m_text[i] == '\\')
                ++i;
            else if (m_text[i] == '"')
                return i;
        }
        return m_text.size();
    }
    // The index of the last character of the value starting at `i`.
    std::size_t skip_value(std::size_t i) const {
        if (i >= m_text.size()) return m_text.size();
        char c = m_text[i];
        if (c == '"') return skip_string(i);
        if (c == '{' || c == '[') {
            // One counter serves both bracket kinds, which is enough because parsed text is
            // properly nested. Strings are jumped over whole, so a bracket inside one, as in
            // `["]"]`, does not change the depth.
            int depth = 0;
            for (; i < m_text.size(); ++i) {
                char d = m_text[i];
                if (d == '"')
                    i = skip_string(i);
                else if (d == '{' || d == '[')
                    ++depth;
                else if ((d == '}' || d == ']') && --depth == 0)
                    return i;
            }
            return m_text.size();
        }
        // Numbers, `true`, `false` and `null` end before the first character that cannot belong to
        // them. For `-1.5e+3,` the result is the index of the `3`, not of the comma.
        while (i + 1 < m_text.size() && (std::isalnum(static_cast<unsigned char>(m_text[i + 1])) ||
                                         m_text[i + 1] == '.' || m_text[i + 1] == '-' || m_text[i + 1] == '+'))
            ++i;
        return i;
    }

    // A view, not a copy: the manifest text must outlive this object.
    std::string_view m_text;
    // Also the fallback position for fields that are absent, so a missing field is reported at the
    // closing brace.
    std::size_t m_object_end = 0;
    std::map<std::string, std::size_t> m_value_end, m_duplicate_key_end;
    std::vector<std::size_t> m_frame_ends;
    bool m_frames_seen = false;
};

// A missing key is reported at the end of the object, while a value that json_read_u32 refuses is
// reported at that value's last character, with the field's name added to the error.
Result<std::uint32_t> read_u32(const Json& object, const char* key, const ManifestPositions& where) {
    auto it = object.find(key);
    if (it == object.end()) return fail("missing field `{}`{}", key, where.object_end());
    auto v = to_result(json_read_u32(*it));
    if (!v) return fail("{} (field `{}`){}", v.error(), key, where.value_end(key));
    return v;
}

// Whole milliseconds since 1970, with the remainder cut off: 12 s and 345,678,901 ns give 12345. A
// failed stat or a time before 1970 gives 0, which also keeps a negative count out of the unsigned
// cast.
std::uint64_t modified_ms(const std::filesystem::path& p) {
    struct stat st {};
    if (::stat(p.c_str(), &st) != 0 || st.st_mtim.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(st.st_mtim.tv_sec) * 1000 +
           static_cast<std::uint64_t>(st.st_mtim.tv_nsec) / 1'000'000;
}

}  // namespace

// Four digits is a minimum width: index 7 gives `0007.webp` and 9999 still fits. The loader
// compares manifest entries with this exact text, so changing the format makes existing clips
// unreadable.
std::string frame_file_name(std::size_t index) {
    return fmt::format("{:04}.webp", index);
}

std::string manifest_text(const Manifest& m) {
    Json j;
    // The written version is fixed at 1, the one value read_clip_manifest accepts; `m.version` is
    // not consulted.
    j["version"] = 1;
    j["clipKey"] = m.clip_key;
    j["fps"] = m.fps;
    j["width"] = m.width;
    j["height"] = m.height;
    j["frames"] = m.frames;
    j["taskId"] = opt_json(m.task_id);
    // With the replace handler, invalid UTF-8 in a string becomes the replacement character; the
    // default handler would throw here.
    return j.dump(2, ' ', false, Json::error_handler_t::replace);
}

Status write_clip_manifest(const std::filesystem::path& clip_dir, const Manifest& manifest) {
    auto text = manifest_text(manifest);
    std::FILE* f = std::fopen((clip_dir / kManifestFileName).c_str(), "wb");
    if (!f) return fail(std::strerror(errno));
    bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
    // Saved before fclose, which may overwrite errno. Closing also flushes buffered data, so a
    // full disk may first show up there; its error is used only if the write itself had succeeded.
    int err = errno;
    if (std::fclose(f) != 0 && ok) {
        ok = false;
        err = errno;
    }
    if (!ok) return fail(std::strerror(err));
    return {};
}

// Checks syntax, field types and duplicates, but not ranges or the version number, which are left
// to the caller. Unknown fields are ignored unless they are repeated. The first problem found is
// the one returned.
Result<Manifest> parse_clip_manifest(std::string_view bytes) {
    std::optional<std::string> duplicate;
    std::set<std::string> seen;
    Json root;
    try {
        root = Json::parse(bytes.begin(), bytes.end(), [&](int depth, Json::parse_event_t event, Json& parsed) {
            // Repeats have to be caught during parsing, since the finished object holds one value
            // per key. Depth 1 limits this to keys of the root object, and only the first repeated
            // name is kept for the error.
            if (depth == 1 && event == Json::parse_event_t::key) {
                auto key = parsed.get<std::string>();
                if (!seen.insert(key).second && !duplicate) duplicate = key;
            }
            return true;
        });
    } catch (const Json::exception& e) {
        return fail(e.what());
    }
    if (!root.is_object()) return fail("invalid type: {}, expected struct Manifest", json_value_description(root));
    // Built only once the text has parsed as an object, which the walk relies on.
    const ManifestPositions where(bytes);
    if (duplicate) return fail("duplicate field `{}`{}", *duplicate, where.duplicate_key_end(*duplicate));

    Manifest m;
    auto version = TRY(read_u32(root, "version", where));
    m.version = version;
    auto key = root.find("clipKey");
    if (key == root.end()) return fail("missing field `clipKey`{}", where.object_end());
    if (!key->is_string())
        return fail("invalid type: {}, expected a string (field `clipKey`){}", json_value_description(*key),
                    where.value_end("clipKey"));
    m.clip_key = key->get<std::string>();
    for (auto [name, slot] : {std::pair{"fps", &m.fps}, {"width", &m.width}, {"height", &m.height}}) {
        auto v = TRY(read_u32(root, name, where));
        *slot = v;
    }
    auto frames = root.find("frames");
    if (frames == root.end()) return fail("missing field `frames`{}", where.object_end());
    if (!frames->is_array())
        return fail("invalid type: {}, expected a sequence (field `frames`){}", json_value_description(*frames),
                    where.value_end("frames"));
    for (std::size_t i = 0; i < frames->size(); ++i) {
        const auto& f = (*frames)[i];
        if (!f.is_string())
            return fail("invalid type: {}, expected a string (field `frames`){}", json_value_description(f),
                        where.frame_end(i));
        m.frames.push_back(f.get<std::string>());
    }
    // An absent `taskId` and an explicit null are treated alike: the field stays unset. Another
    // non-string type is an error.
    if (auto task = root.find("taskId"); task != root.end() && !task->is_null()) {
        if (!task->is_string())
            return fail("invalid type: {}, expected a string (field `taskId`){}", json_value_description(*task),
                        where.value_end("taskId"));
        m.task_id = task->get<std::string>();
    }
    return m;
}

namespace {

// Applies to the larger side: 512 x 512 passes, 513 x 10 does not.
constexpr std::uint32_t kMaxFrameSide = 512;
// Enough for the headers of a simple-format WebP; a file with chunks before its image data is
// read whole (frames are small).
constexpr std::size_t kFrameHeaderPrefix = 64;

// `whole` says that `bytes` is the complete file. The length test comes first so that both tag
// comparisons stay in range; bytes 4 to 7, the RIFF length, are not compared here. The declared
// size must equal the manifest's exactly.
bool frame_bytes_fit(std::string_view bytes, std::uint32_t width, std::uint32_t height, bool whole) {
    if (bytes.size() < 12 || bytes.compare(0, 4, "RIFF") != 0 || bytes.compare(8, 4, "WEBP") != 0) return false;
    WebPSize size;
    auto header = webp_declared_size(bytes, size);
    if (header == WebPHeader::need_more && !whole) return false;
    return header == WebPHeader::size && size.width == width && size.height == height;
}

}  // namespace

Status check_clip_frame(const std::filesystem::path& frame_path, std::uint32_t width, std::uint32_t height) {
    // The header alone says how big the picture would be; nothing here decodes it, and a frame
    // that disagrees with its manifest must never reach what does.
    auto prefix = TRY(read_file_prefix(frame_path, kFrameHeaderPrefix));
    // A read shorter than the 64 bytes asked for means the file ended, so a 40-byte file is
    // already complete. One of exactly 64 bytes counts as partial and is read again if its header
    // needs more.
    bool whole = prefix.size() < kFrameHeaderPrefix;
    WebPSize size;
    if (!whole && prefix.size() >= 12 && webp_declared_size(prefix, size) == WebPHeader::need_more) {
        prefix = TRY(read_file(frame_path));
        whole = true;
    }
    if (!frame_bytes_fit(prefix, width, height, whole)) return fail("Missing or invalid WebP frame");
    return {};
}

// Success also means "not governed by a manifest": a name without `.webp`, a folder with no
// manifest and a file the manifest does not list are passed unchecked. For a listed frame, `bytes`
// must be the full content, since it is judged as a whole file.
Status check_served_clip_frame(const std::filesystem::path& requested, std::string_view bytes) {
    auto name = requested.filename().string();
    auto clip_dir = requested.parent_path();
    std::error_code ec;
    if (!name.ends_with(".webp") || !std::filesystem::exists(clip_dir / kManifestFileName, ec)) return {};
    // The manifest is read only from inside the pet's folder, the clip directory's parent.
    auto real_manifest = std::filesystem::canonical(clip_dir / kManifestFileName, ec);
    auto real_pet_dir = std::filesystem::canonical(clip_dir.parent_path(), ec);
    if (ec || !is_path_within(real_manifest, real_pet_dir)) return fail("Missing or invalid WebP frame");
    auto manifest = TRY(parse_clip_manifest(TRY(read_file(real_manifest))));
    if (std::find(manifest.frames.begin(), manifest.frames.end(), name) == manifest.frames.end()) return {};
    if (std::max(manifest.width, manifest.height) > kMaxFrameSide ||
        !frame_bytes_fit(bytes, manifest.width, manifest.height, true))
        return fail("Missing or invalid WebP frame");
    return {};
}

Result<LocalActionClip> read_clip_manifest(const std::filesystem::path& pet_dir, const std::filesystem::path& clip_dir,
                                           std::string_view expected_clip_key) {
    // Nothing outside the pet's folder is read: a link may point elsewhere inside it, never out.
    auto manifest_path = clip_dir / kManifestFileName;
    std::error_code ec;
    if (!std::filesystem::exists(manifest_path, ec)) TRY(read_file(manifest_path));  // the system's text
    auto real_pet_dir = std::filesystem::canonical(pet_dir, ec);
    if (ec) return fail(ec.message());
    // Resolves links before comparing, so a link is judged by its target. Empty when the path
    // cannot be resolved or lands outside the pet's folder.
    auto inside = [&](const std::filesystem::path& p) -> std::optional<std::filesystem::path> {
        std::error_code real_ec;
        auto real = std::filesystem::canonical(p, real_ec);
        if (real_ec || !is_path_within(real, real_pet_dir)) return std::nullopt;
        return real;
    };
    auto real_manifest = inside(manifest_path);
    if (!real_manifest) return fail("Invalid WebP manifest");
    auto bytes = TRY(read_file(*real_manifest));
    auto parsed = TRY(parse_clip_manifest(bytes));
    const auto& m = parsed;
    // Frame rates from 1 to 30 and 1 to 10000 frames are accepted. The upper limit keeps the last
    // index at 9999, within four digits.
    if (m.version != 1 || m.clip_key != expected_clip_key || m.fps < 1 || m.fps > 30 || m.width == 0 || m.height == 0 ||
        std::max(m.width, m.height) > kMaxFrameSide || m.frames.empty() || m.frames.size() > 10000)
        return fail("Invalid WebP manifest");

    LocalActionClip clip;
    for (std::size_t i = 0; i < m.frames.size(); ++i) {
        // Entry i must be exactly the name for i, so gaps, repeats and reordering are refused. It
        // also means an entry with a folder part, such as `../0000.webp`, is rejected before it is
        // joined to a path.
        if (m.frames[i] != frame_file_name(i)) return fail("Invalid WebP frame order");
        auto frame_path = clip_dir / m.frames[i];
        if (!std::filesystem::exists(frame_path, ec)) TRY(read_file_prefix(frame_path, 12));  // the system's text
        auto real_frame = inside(frame_path);
        if (!real_frame) return fail("Missing or invalid WebP frame");
        // The check opens the resolved path, while the clip keeps the path under `clip_dir` as the
        // caller gave it.
        TRY(check_clip_frame(*real_frame, m.width, m.height));
        clip.frames.push_back(path_text(frame_path));
    }
    clip.clip_key = std::string(expected_clip_key);
    clip.path = path_text(manifest_path);
    clip.manifest_path = clip.path;
    clip.updated_at_ms = modified_ms(manifest_path);
    auto raw = pet_dir / (std::string(expected_clip_key) + ".mp4");
    // The raw video is optional: without a regular file named after the clip key, `raw_path` is
    // left unset and the clip still loads.
    if (std::filesystem::is_regular_file(raw, ec)) clip.raw_path = path_text(raw);
    clip.task_id = m.task_id;
    clip.fps = m.fps;
    clip.width = m.width;
    clip.height = m.height;
    return clip;
}

// Does the full load, including a header read for each frame, and drops the clip, so success means
// read_clip_manifest would succeed too. The clip's folder is taken to be the one named after its
// key inside the pet's folder.
Status has_valid_clip_manifest(const std::filesystem::path& pet_dir, std::string_view clip_key) {
    auto clip = TRY(read_clip_manifest(pet_dir, pet_dir / std::string(clip_key), clip_key));
    return {};
}

}  // namespace tovalin
