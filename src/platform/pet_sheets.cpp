/*
 * Maps each sheet value to the bytes and length of a PNG array linked into the program; the result
 * points into static storage, so nothing is copied and nothing has to be freed.
 */
#include "platform/pet_sheets.hpp"

namespace ruvo::platform {

// Written by the build from ui/sprites.
extern const unsigned char kIdleSheetPng[];
extern const std::size_t kIdleSheetPng_size;
extern const unsigned char kWalkSheetPng[];
extern const std::size_t kWalkSheetPng_size;
extern const unsigned char kRunSheetPng[];
extern const std::size_t kRunSheetPng_size;
extern const unsigned char kJumpSheetPng[];
extern const std::size_t kJumpSheetPng_size;
extern const unsigned char kAttackSheetPng[];
extern const std::size_t kAttackSheetPng_size;

PngBytes pet_sheet_png(PetSheet sheet) {
    switch (sheet) {
        case PetSheet::Idle:
            return {kIdleSheetPng, kIdleSheetPng_size};
        case PetSheet::Walk:
            return {kWalkSheetPng, kWalkSheetPng_size};
        case PetSheet::Run:
            return {kRunSheetPng, kRunSheetPng_size};
        case PetSheet::Jump:
            return {kJumpSheetPng, kJumpSheetPng_size};
        case PetSheet::Attack:
            return {kAttackSheetPng, kAttackSheetPng_size};
    }
    // Reached only when a number outside the five enumerators was cast to PetSheet; the result is
    // then a null pointer with size 0.
    return {};
}

}  // namespace ruvo::platform
