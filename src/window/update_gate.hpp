#pragma once
// What the pet's windows ask of the updater: whether a required update closes them.
namespace tovalin {

class UpdateGate {
public:
    virtual ~UpdateGate() = default;
    virtual bool update_required() const = 0;
};

}  // namespace tovalin
