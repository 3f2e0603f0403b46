#pragma once
// What the account session needs of the pet library: emptying its cache of the account's
// private pets whenever the account may have changed. The application provides it at set-up.
namespace tovalin {

class PrivatePetListCachePort {
public:
    virtual ~PrivatePetListCachePort() = default;
    virtual void clear_private_pet_list_cache() = 0;
};

}  // namespace tovalin
