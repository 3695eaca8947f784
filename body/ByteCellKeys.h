// Which byte-cell keys a request body has received: "_BLOB_<row>_<column>" and its
// reference "_BASE64__BLOB_<row>_<column>". Rows of a table are written in order, so a
// key of a row above every row written so far, or of a column not yet written in the
// highest row, can have no earlier pair, and the request buffer appends it without
// searching the body for one. Used by RequestBuffer only; it never claims a key new
// while the body holds text it did not see written (an answer, a whole-text write).
#pragma once

#include <climits>
#include <string_view>
#include <vector>

namespace terv {

class ByteCellKeys {
public:
    // Whether the body can hold no pair of `key` yet; notes the key as written. false
    // for every key that is not a byte-cell key in the form the tables write.
    bool FirstOfItsKey(std::string_view key);
    // The body was emptied: no key has been written.
    void Forget();
    // The body holds text of unknown keys: no key counts as new until Forget.
    void LoseTrack() { unknown_ = true; }

private:
    // Columns of the highest row noted before every key of that row counts as possibly
    // written (and is searched for).
    static constexpr std::size_t kColumnsNoted = 64;
    struct Written {
        int highestRow = INT_MIN;
        std::vector<int> columns;
        bool columnsFull = false;
    };
    Written cellKeys_, referenceKeys_;
    bool unknown_ = false;
};

}  // namespace terv
