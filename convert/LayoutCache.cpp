#include "convert/LayoutCache.h"

#include <array>
#include <cstring>
#include <memory>
#include <string>

namespace terv {
namespace {

struct CacheEntry {
    std::string text;
    std::unique_ptr<PreparedLayout> prepared;  // null: the entry is unused
    unsigned long long lastUse = 0;
};

// Invariants: every used entry holds an accepted declaration's text and its layout and plans
// as ParseDeclaration and BuildConversionPlan make them; uses counts the thread's look-ups.
struct ThreadCache {
    std::array<CacheEntry, kCachedLayoutsPerThread> entries;
    unsigned long long uses = 0;
};

thread_local ThreadCache cache;

}  // namespace

const PreparedLayout* FindOrParseLayout(const char* text, DeclarationError& error) {
    if (text == nullptr) {
        error = DeclarationError::missingText;
        return nullptr;
    }
    ++cache.uses;
    CacheEntry* oldest = &cache.entries[0];
    for (CacheEntry& entry : cache.entries) {
        // One pass over the text; a text that differs ends the comparison at its first difference.
        if (entry.prepared && std::strcmp(entry.text.c_str(), text) == 0) {
            entry.lastUse = cache.uses;
            error = DeclarationError::none;
            return entry.prepared.get();
        }
        if (!entry.prepared || (oldest->prepared && entry.lastUse < oldest->lastUse)) oldest = &entry;
    }
    auto prepared = std::make_unique<PreparedLayout>();
    error = ParseDeclaration(text, prepared->layout);
    if (error != DeclarationError::none) return nullptr;
    BuildConversionPlan(prepared->layout, true, prepared->betweenAreas);
    BuildConversionPlan(prepared->layout, false, prepared->inPlace);
    prepared->hasShuffles = ShuffleAvailable();
    if (prepared->hasShuffles) BuildShufflePlan(prepared->layout, prepared->shuffles);
    oldest->text.assign(text);
    oldest->prepared = std::move(prepared);
    oldest->lastUse = cache.uses;
    return oldest->prepared.get();
}

}  // namespace terv
