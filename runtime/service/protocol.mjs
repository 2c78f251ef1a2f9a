// What a request line may be: the one path, the save operations and the
// limits a body must keep.

export const DATABASE_PATH = '/api/database';
export const SAVE_OPERATIONS = new Set(['save', 'setup', 'import', 'reset']);

// The page's state nests about eight levels deep. Far deeper values could be
// stored but not handed back (serialising them overflows the stack), so a
// body nested deeper than this is refused.
export const MAX_BODY_DEPTH = 100;
// A number this long or with an exponent may be out of a double's range.
export const MAX_PLAIN_NUMBER = 300;

// The largest request body, in UTF-8 bytes as the hosts count it (they refuse
// larger ones before asking): years of orders with pictured products stay
// well below it, and a state of this size can still be parsed and stored.
export const MAX_BODY_MEBIBYTES = 256;
export const MAX_BODY_BYTES = MAX_BODY_MEBIBYTES * 1024 * 1024;
// A request line carries its body escaped, and a JSON body takes at most two
// bytes of the line for each of its own; a longer line cannot hold a body
// within the ceiling, and its rest is dropped as it arrives.
export const MAX_LINE_BYTES = 2 * MAX_BODY_BYTES + 64 * 1024;
