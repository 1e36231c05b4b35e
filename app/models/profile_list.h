#pragma once

#include <vector>

#include <QString>

#include "vpn_profile.h"

// The stored form of the profile list: a JSON array of the profiles' storage objects
// ({"id", "name", "uri", "protocol"}, all strings), in list order.
QString profileListToJson(const std::vector<VpnProfile> &profiles);

// What a stored profile list gave.
struct StoredProfileList {
    std::vector<VpnProfile> profiles;  // the entries that could be read, in stored order
    bool isArray = true;               // false: the text is not a JSON array (no profiles)
    int skipped = 0;                   // entries that are not objects or lack a member

    // Something stored could not be read.
    bool incomplete() const { return !isArray || skipped > 0; }
};

// Reads the stored form. Members are read in their text form (a null name reads as
// "null"); an entry that is not an object or that lacks one of the four members is
// skipped. Never throws.
StoredProfileList profileListFromJson(const QString &text);
