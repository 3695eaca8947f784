// Which table keys a request body has received: the byte-cell keys
// "_BLOB_<row>_<column>" and their references "_BASE64__BLOB_<row>_<column>", and the
// table header and end keys "_RS_<table>" and "_EORS_<table>". Rows and tables are
// written in order, so a key of a row or table above every one written so far, or of a
// column not yet written in the highest row, can have no earlier pair, and the request
// buffer appends it without searching the body for one. Used by RequestBuffer only; it
// never claims a key new while the body holds text it did not see written (an answer,
// a whole-text write).
#pragma once

#include <climits>
#include <string_view>
#include <vector>

namespace terv {

class TableKeys {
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
    // Table keys ("_RS_", "_EORS_"): the highest table written.
    struct WrittenTables {
        int highestTable = INT_MIN;
    };
    Written cellKeys_, referenceKeys_;
    WrittenTables headerKeys_, endKeys_;
    bool unknown_ = false;
};

}  // namespace terv
