#ifndef YOX_WORLD_AMMUNATION_H
#define YOX_WORLD_AMMUNATION_H

#include <cstdint>

// Shops and offers are counted from 1 in every call; the table is indexed
// from 0.
const unsigned int MAX_SHOPS = 4;
const unsigned int MAX_SHOP_OFFERS = 5;
const uint32_t MAX_SHOP_AMMO = 10000;

// One weapon-shop offer, sent to clients field by field.
#pragma pack(push, 1)
struct ShopOffer
{
	uint8_t weapon;
	uint32_t price;
	uint32_t ammo;
};
#pragma pack(pop)
static_assert(sizeof(ShopOffer) == 9, "ShopOffer layout");

inline bool IsValidShop(unsigned int shop)
{
	return shop >= 1 && shop <= MAX_SHOPS;
}

inline bool IsValidShopOffer(unsigned int offer)
{
	return offer >= 1 && offer <= MAX_SHOP_OFFERS;
}

// Weapons a shop may sell.
inline bool IsShopWeapon(uint8_t weapon)
{
	return weapon != 13 && weapon != 16 && weapon != 30 && weapon <= 34;
}

class CAmmunationData
{
public:
	// Starts with the built-in offers.
	CAmmunationData();
	~CAmmunationData();
	CAmmunationData(const CAmmunationData &) = delete;
	CAmmunationData &operator=(const CAmmunationData &) = delete;

	// Stores an offer with its ammunition capped at MAX_SHOP_AMMO: 1, or 0
	// (nothing stored) for a bad shop, offer or weapon.
	int SetWeapon(uint8_t shop, uint8_t offer, uint8_t weapon, uint32_t price, uint32_t ammo);

	// offers[shop - 1][offer - 1]; 180 contiguous bytes.
	ShopOffer offers[MAX_SHOPS][MAX_SHOP_OFFERS];
};

extern CAmmunationData *g_ammunation;

#endif
