/*
 * Keeps registry values in one JSON file, loaded afresh for each access, so nothing is cached
 * between calls. A typed read goes through read(), which fetches a value with its type name, and
 * then checks that the two fit together. A typed write goes through write(), which loads the
 * document, changes one value and replaces the file. Keys made by the same registry object share
 * one mutex, held for the whole of either operation.
 */
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>

#include "base/json_text.h"
#include "platform/files.h"
#include "platform/registry_file.h"

namespace zarn {

namespace {

class fileKey final : public registryKey {
public:
    fileKey(std::filesystem::path file, std::string path, std::shared_ptr<std::mutex> fileLock)
        : file_(std::move(file)), path_(std::move(path)), fileLock_(std::move(fileLock)) {}

    std::optional<std::string> readString(const std::string& name) override {
        auto value = read(name);
        // Both the JSON value and its type name must fit: a number filed under REG_SZ gives
        // nullopt, as does a string filed under REG_DWORD.
        if (!value || !value->second.is_string() || (value->first != "REG_SZ" && value->first != "REG_EXPAND_SZ"))
            return {};
        return value->second.get<std::string>();
    }

    std::optional<std::uint64_t> readNumber(const std::string& name) override {
        auto value = read(name);
        // Negative and fractional numbers stop here, so the conversion below cannot wrap or round.
        if (!value || !value->second.is_number_unsigned()) return {};
        auto number = value->second.get<std::uint64_t>();
        // 4294967296 is one past the DWORD range: under REG_DWORD it falls through to nullopt,
        // under REG_QWORD it is returned.
        if (value->first == "REG_DWORD" && number <= 0xffffffffu) return number;
        if (value->first == "REG_QWORD") return number;
        return {};
    }

    status writeString(const std::string& name, const std::string& value) override {
        return write(name, "REG_SZ", value);
    }

    status writeDword(const std::string& name, std::uint32_t value) override { return write(name, "REG_DWORD", value); }

private:
    // The whole file; nullopt when it exists but is not a JSON object.
    std::optional<orderedJSON> load() const {
        std::ifstream in(file_, std::ios::binary);
        // A file that is not there yet counts as an empty registry: reads find no value and the
        // first write creates it.
        if (!in) return orderedJSON::object();
        std::ostringstream text;
        text << in.rdbuf();
        auto document = parseJSON(text.str());
        if (!document || !document->is_object()) return std::nullopt;
        return document;
    }

    std::optional<std::pair<std::string, orderedJSON>> read(const std::string& name) const {
        std::lock_guard lock(*fileLock_);
        auto document = load();
        if (!document || !document->contains(path_)) return {};
        // The contains checks come before each lookup because [] on a const JSON object requires
        // the name to exist.
        const orderedJSON& key = (*document)[path_];
        if (!key.is_object() || !key.contains(name)) return {};
        const orderedJSON& value = key[name];
        if (!value.is_object() || !value.contains("type") || !value["type"].is_string() || !value.contains("value"))
            return {};
        return std::pair{value["type"].get<std::string>(), value["value"]};
    }

    status write(const std::string& name, const std::string& type, orderedJSON value) {
        // Held from load to replacement: otherwise two keys could load the same document and the
        // later write would drop the earlier one's value.
        std::lock_guard lock(*fileLock_);
        auto document = load();
        // Stops before anything is written, so a file that does not parse is left as it stands.
        if (!document) return fail("registry.json повреждён");
        // [] adds a null entry for an unknown path. The next line turns that, or anything else
        // that is not an object, into an empty key.
        orderedJSON& key = (*document)[path_];
        if (!key.is_object()) key = orderedJSON::object();
        key[name] = {{"type", type}, {"value", std::move(value)}};
        // The text goes to a sibling first, registry.json.tmp for registry.json, so failing to
        // write it leaves the current file untouched.
        std::filesystem::path temporary = file_;
        temporary += ".tmp";
        if (!writePrivateFile(temporary, jsonText(*document, 2) + "\n") || !replaceFile(temporary, file_))
            return fail("не удалось записать registry.json");
        return {};
    }

    std::filesystem::path file_;
    std::string path_;
    std::shared_ptr<std::mutex> fileLock_;
};

class fileRegistryImpl final : public registry {
public:
    explicit fileRegistryImpl(std::filesystem::path file) : file_(std::move(file)) {}

    result<std::unique_ptr<registryKey>> openUserKey(const std::string& path) override {
        // Touches no file and so reports no error: the key's entry appears in the document with
        // its first write.
        return std::make_unique<fileKey>(file_, "HKEY_CURRENT_USER\\" + path, fileLock_);
    }

private:
    std::filesystem::path file_;
    // One lock for every key of the registry, which outlive it: writes are read-modify-write of the file.
    std::shared_ptr<std::mutex> fileLock_ = std::make_shared<std::mutex>();
};

}  // namespace

std::unique_ptr<registry> fileRegistry(std::filesystem::path file) {
    return std::make_unique<fileRegistryImpl>(std::move(file));
}

std::unique_ptr<registry> systemRegistry(const std::filesystem::path& dataFolder) {
    return fileRegistry(dataFolder / "registry.json");
}

}  // namespace zarn
