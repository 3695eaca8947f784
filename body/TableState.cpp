/*
 * Formats the tables' reserved keys and builds a table's column slots in local vectors, which
 * reach the shared state only once every allocation has succeeded.
 */
#include "body/TableState.h"

#include <cstdio>
#include <new>

#include "body/TextRoutines.h"

namespace terv {

std::string TableKey(const char* format, int first, int second) {
    // Two ints of at most 11 characters each fit: "_BLOB_%d_%d" needs at most 29 and the NUL.
    // snprintf would cut a longer key short.
    char key[48];
    std::snprintf(key, sizeof key, format, first, second);
    return key;
}

int SetUpColumnSlots(TableState& state, int count, const char* names) {
    if (count < 1 || names == nullptr) return 1;
    // Freed before the new slots are allocated, so results 2 and 3 leave no slots, while result 1
    // leaves the old ones in place.
    state.slots.clear();
    state.slots.shrink_to_fit();
    if (count > TableState::kMaxColumns) return 2;
    std::vector<ColumnSlot> slots;
    std::vector<std::size_t> cellLengths;
    std::vector<CellPlace> cellPlaces;
    try {
        slots.resize(static_cast<std::size_t>(count));
        cellLengths.assign(static_cast<std::size_t>(count), 0);
        cellPlaces.assign(static_cast<std::size_t>(count), CellPlace{nullptr, 0});
    } catch (const std::bad_alloc&) {
        return 2;
    }
    char name[33];
    for (int i = 0; i < count; ++i) {
        ColumnSlot& slot = slots[static_cast<std::size_t>(i)];
        slot.index = i;
        if (GetField(names, i + 1, name, 32, ',') >= 0) {
            name[32] = '\0';
            Trim(name);
            slot.name.Set(name);
        }
        if (!slot.Allocate()) return 3;
    }
    // Nothing can fail from here on, so both scratch vectors keep one entry per slot.
    state.rowCellLengths = std::move(cellLengths);
    state.rowCellPlaces = std::move(cellPlaces);
    state.rowCellCount = 0;
    state.slots = std::move(slots);
    return 0;
}

}  // namespace terv
