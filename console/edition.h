#pragma once
// The edition is chosen when the program is built; the main window takes it as an argument, so
// tests make every edition in one process.

namespace kv::console {

struct Edition {
    bool Zavod = false;        // maker edition
    bool Xaldei = false;       // installer edition
    bool CheckSurgard = true;  // Sur-Gard output edition
};

inline constexpr Edition StandardEdition{false, false, false};
inline constexpr Edition SurGardEdition{false, false, true};
inline constexpr Edition MakerEdition{true, false, false};
inline constexpr Edition InstallerEdition{false, true, false};

}  // namespace kv::console
