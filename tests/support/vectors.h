#pragma once
// The known-answer vectors of the panel link, computed independently of this code.

#include <fstream>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>

namespace kv::test {

inline const nlohmann::json& PanelLinkVectors() {
    static const nlohmann::json vectors = [] {
        std::ifstream in(KV_TEST_DATA_DIR "/panel-link.json");
        if (!in) throw std::runtime_error("panel-link.json not found");
        return nlohmann::json::parse(in);
    }();
    return vectors;
}

}  // namespace kv::test
