// What each built-in does, for the reference that `kelmc --list-builtins`
// prints (docs/builtins.md): by number, the group it belongs to, the names of
// its arguments (one per argument kind of kBuiltinCatalog, in push order)
// and one line of description. Kept beside the catalogue so that the two
// change together; a test checks that they agree.
#ifndef KELM_CORE_BUILTIN_DOCS_H_
#define KELM_CORE_BUILTIN_DOCS_H_

#include <array>
#include <string_view>

#include "core/builtin_catalog.h"

namespace kelm::core {

// The group is the subject a built-in is listed under, not the type of its result. The table is
// ordered by number, so the groups are interleaved: it opens with three kNumbers rows, goes on
// with kArrays rows and comes back to kNumbers. A listing by group has to pick its rows from the
// whole table and cannot take one contiguous slice. A new enumerator also needs a case in
// BuiltinGroupTitle, or its heading comes out empty.
enum class BuiltinGroup {
  // As the first enumerator this has the value 0, which is also what a value-initialised
  // BuiltinDoc holds. A table with fewer rows than kBuiltinCount still compiles, and the entries
  // left over at its end read as kNumbers with empty texts; too many rows do not compile.
  // Conversions between numbers and text belong here in both directions, so a row of this group
  // may take or give a string.
  kNumbers,    // mathematics, integers and bits, logic, conversions, finance
  // Positions in these rows count from 0: in "abcd", start 1 and count 2 give "bc". A search that
  // finds nothing therefore gives -1, since 0 is a valid position. The conditional choice between
  // two strings is here and the one between two numbers in kNumbers. The switch for exact
  // comparisons in expressions is here too, while the one for database comparisons is in
  // kDatabase.
  kStrings,
  // Seven rows take "array, from, to" and compute over a run of elements; the same seven
  // statistics over the records of a field are in kDatabase, so a change of wording in one set
  // usually concerns the other.
  kArrays,
  // A date is a day number and a time of day a fraction of a day, so one number can carry both:
  // 18:00:00 is 0.75, and the hour row ignores a whole-day part. Day number 0 stands for no date.
  // The rows that set the system date and time are here, not in kSystem.
  kDates,      // dates and times
  // Many of these rows name no data file, because they act on the current one or on its current
  // record, which the opening, selecting and moving rows change. Deleting takes two steps: one row
  // marks the record and another removes the marked ones. The seek rows give 1 for an exact and 2
  // for a partial match, so a mere test for true does not tell them apart.
  kDatabase,
  // The rows of the last-error record and the one that sets the printer device belong here as
  // well. Where a row takes a place on the screen, the column comes before the row.
  kScreen,     // screen, keyboard, sound and switches
  // Includes direct access to PC memory, the pause and the end of the program. Many of the rows
  // give 1 for success, but the floppy row gives 0 for a drive that is ready, so its codes have to
  // stay spelled out in the description.
  kSystem,     // files, DOS, programs and the machine
};

// The record holds neither name nor number: its position in kBuiltinDocs is the number. A row put
// into the middle shifts every later row to another built-in unless the catalogue gets its entry
// at the same place. The rows are initialised by position, so the order of the members matters
// too: with the two texts exchanged here the table would still compile, and each description would
// be taken for an argument list.
struct BuiltinDoc {
  // Decides the heading only. Moving a built-in to another group means changing this one value;
  // the row itself must stay where it is, since its place is its number.
  BuiltinGroup group;
  // Empty for a built-in without arguments, so counting separators is not enough: "p, q" has one
  // separator and two names, "x" has none and one name, and the empty text has none and no name.
  // The names do not tell the kinds, which are in the catalogue. They run in push order while a
  // built-in takes its last argument first: for "x, y" that is y.
  std::string_view arguments;   // names separated by ", "
  // Refers to arguments by the names given in the row: "a shifted left by count bits" depends on
  // "a, count", so a renamed argument has to be changed in both texts. A backslash is doubled in
  // the source, so C:\\FOLDER reads C:\FOLDER in print. The view points at a string literal, which
  // lives for the whole run, so nothing is copied or freed.
  std::string_view description;
};

using G = BuiltinGroup;
// ORDER BUILTIN: by number, as kBuiltinCatalog.
inline constexpr std::array<BuiltinDoc, kBuiltinCount> kBuiltinDocs = {{
    {G::kNumbers, "x", "The absolute value of x (-0 gives +0)."},
    {G::kNumbers, "x", "Arc cosine of x in radians; outside -1..1 a domain error."},
    {G::kNumbers, "p, q", "1 when both p and q are true, else 0; both are always evaluated."},
    {G::kArrays, "array, from, to", "Mean of the elements from..to of a number array; 0 and error 500 for an invalid run."},
    {G::kArrays, "array, from, to", "How many elements of the run are not 0 (numbers) or not empty (strings)."},
    {G::kArrays, "array", "Sets every element to 0 or the empty string; gives 1."},
    {G::kArrays, "array, from, to", "Largest element of the run."},
    {G::kArrays, "array, from, to", "Smallest element of the run."},
    {G::kArrays, "array, dim", "Size of dimension dim (from 1); 0 and error 500 when the array has no such dimension."},
    {G::kArrays, "array, from, to", "Standard deviation (population) of the run."},
    {G::kArrays, "array, from, to", "Sum of the run (its mean times its length)."},
    {G::kArrays, "array, from, to", "Variance (population) of the run."},
    {G::kNumbers, "x", "Arc sine of x in radians; outside -1..1 a domain error."},
    {G::kNumbers, "x", "Arc tangent of x in radians, -pi/2..pi/2."},
    {G::kScreen, "col, row", "Attribute byte of the screen cell; 0 off the screen."},
    {G::kScreen, "freq, ms", "Sounds freq Hz for ms milliseconds; ms 0 leaves the tone on, 65535 turns it off."},
    {G::kScreen, "col, row, w, h, attr, double", "Draws a box of single (double 0) or double lines in attribute attr, clipped to the screen."},
    {G::kNumbers, "a, b", "Bitwise and of two 16-bit values."},
    {G::kNumbers, "a", "16-bit complement of a (BITNOT(0) is 65535)."},
    {G::kNumbers, "a, b", "Bitwise or of two 16-bit values."},
    {G::kNumbers, "a, count", "a shifted left by count bits, kept to 16 bits."},
    {G::kNumbers, "a, count", "a shifted right by count bits, zeros shifted in."},
    {G::kNumbers, "a, b", "Bitwise exclusive or of two 16-bit values."},
    {G::kNumbers, "x", "Smallest whole number not below x."},
    {G::kStrings, "code", "The one-character string of the low 8 bits of code; 0 gives the empty string."},
    {G::kScreen, "col, row", "Character of the screen cell as a string; empty off the screen."},
    {G::kScreen, "", "Clears the screen to blanks in attribute 07h and puts the cursor at the top left."},
    {G::kStrings, "text", "Code 0-255 of the first character of text; 0 for the empty string."},
    {G::kNumbers, "x", "Cosine of x radians."},
    {G::kNumbers, "rate, fv, pv", "Periods for pv to grow to fv at rate per period; error 506 and 0 for invalid arguments."},
    {G::kDatabase, "", "Appends a blank record to the current data file and makes it current."},
    {G::kDatabase, "field, from, to", "Mean of a field over the records from..to."},
    {G::kDatabase, "", "Moves to the last record (in index order when an index is selected)."},
    {G::kDatabase, "", "Closes every data file and its indexes; gives 1."},
    {G::kDatabase, "", "Closes the current data file and its indexes."},
    {G::kDatabase, "index", "Closes the index with this number."},
    {G::kDatabase, "field, from, to", "How many of the records from..to have a field value that is not 0 or empty."},
    {G::kDatabase, "", "Number of fields of the current data file; 0 when none is open."},
    {G::kDatabase, "", "Marks the current record deleted."},
    {G::kDatabase, "", "1 when the current record is marked deleted."},
    {G::kDatabase, "flag", "Makes the database comparisons exact (true) or blind to case (false); gives 1."},
    {G::kDatabase, "rec", "Moves to record number rec; 0 when there is no such record."},
    {G::kDatabase, "field, value, start, dir", "Searches from record start forwards or backwards for a record whose field equals value."},
    {G::kDatabase, "field, from, to", "Largest value of a field over the records from..to."},
    {G::kDatabase, "field, from, to", "Smallest value of a field over the records from..to."},
    {G::kDatabase, "file, count, names, types, widths, decimals", "Creates a data file of count fields described by the four arrays."},
    {G::kDatabase, "file, key", "Builds an index on the key expression for the current data file; its number, 0 on failure."},
    {G::kDatabase, "", "Moves to the next record; 0 at the end."},
    {G::kDatabase, "", "Removes the records marked deleted from the current data file and rebuilds its indexes."},
    {G::kDatabase, "", "Moves to the previous record; 0 at the beginning."},
    {G::kDatabase, "", "Takes the deletion mark off the current record."},
    {G::kDatabase, "", "Number of records in the current data file."},
    {G::kDatabase, "", "Number of the current record; 0 when there is none."},
    {G::kDatabase, "index", "Rebuilds the index with this number; 0 rebuilds every index of the current area."},
    {G::kDatabase, "field, value", "Stores value into the field of the current record; 1 when stored."},
    {G::kDatabase, "field", "The field of the current record as a number."},
    {G::kDatabase, "area, key", "Seeks key in the selected index of the work area: 1 exact, 2 partial match, 0 not found."},
    {G::kDatabase, "field", "The field of the current record as a string."},
    {G::kDatabase, "key", "Seeks key in the selected index of the current area: 1 exact, 2 partial match, 0 not found."},
    {G::kDatabase, "area", "Makes the work area current; 0 and error 513 when it is not open."},
    {G::kDatabase, "index", "Makes the index with this number the one that orders its data file; 0 when it is another area's."},
    {G::kDatabase, "count", "Moves count records forwards (or backwards when negative)."},
    {G::kDatabase, "field, from, to", "Standard deviation (population) of a field over the records from..to."},
    {G::kDatabase, "names, types, widths, decimals", "Fills the four arrays with the fields of the current data file; the number of fields."},
    {G::kDatabase, "field, from, to", "Sum of a field over the records from..to."},
    {G::kDatabase, "", "Moves to the first record (in index order when an index is selected)."},
    {G::kDatabase, "file", "Opens a data file in a new work area at its first record; the area number, 0 on failure."},
    {G::kDatabase, "file", "Opens an index for the current data file; its number, 0 on failure."},
    {G::kDatabase, "field, from, to", "Variance (population) of a field over the records from..to."},
    {G::kDatabase, "", "Removes every record of the current data file."},
    {G::kNumbers, "x", "x radians in degrees."},
    {G::kScreen, "text", "Writes text at the cursor, reading \\n and the other backslash sequences."},
    {G::kNumbers, "a, b", "Unsigned 32-bit quotient of a by b; error 506 and 0 when b is 0."},
    {G::kDates, "year, month, day", "Day number of the date; 0 when there is no such date."},
    {G::kDates, "date", "Text of the date in the country's order with its separator (00/00/0000 for no date)."},
    {G::kDates, "text", "Day number of a date text read in the country's order; 0 when it is no valid date."},
    {G::kDates, "date", "Name of the weekday of the date (Sunday to Saturday)."},
    {G::kDates, "date", "Day of the month 1-31; 0 for no date."},
    {G::kDates, "date", "Day of the year 1-366; 0 for no date."},
    {G::kDates, "format, datesep, timesep", "Sets the date order (1 MDY, 2 DMY, 3 YMD) and separators; format 0 gives the current order."},
    {G::kDates, "time", "Hour 0-23 of a time of day (a whole-day part is ignored)."},
    {G::kDates, "time", "Minute 0-59 of a time of day."},
    {G::kDates, "date", "Name of the month of the date; empty for no date."},
    {G::kDates, "date", "Month 1-12; 0 for no date."},
    {G::kDates, "", "Today's day number plus the time of day as a fraction."},
    {G::kDates, "time", "Second 0-59 of a time of day."},
    {G::kDates, "date", "Sets the system date; 0 for a year before 1980."},
    {G::kDates, "time", "Sets the system time of day; gives 1."},
    {G::kDates, "hour, minute, second", "The time of day as a fraction of a day; 0 when it is no valid time."},
    {G::kDates, "time", "Text hh:mm:ss of a time of day with the country's separator."},
    {G::kDates, "text", "Time of day of a text hh:mm[:ss]; 0 when it is no valid time."},
    {G::kDates, "date", "Year of the date; 0 for no date."},
    {G::kNumbers, "p, q", "1 when p and q are both true or both false."},
    {G::kScreen, "", "Clears the last-error record (number 0, empty text)."},
    {G::kScreen, "", "Text of the last error."},
    {G::kScreen, "", "Number of the last error; 0 when none."},
    {G::kScreen, "", "1 when no error is recorded."},
    {G::kScreen, "flag", "Turns the bottom-line error messages on or off."},
    {G::kScreen, "flag", "Turns on or off Esc's question whether to end the program."},
    {G::kStrings, "flag", "Makes string comparisons in expressions exact (true) or blind to case (false); gives 1."},
    {G::kNumbers, "x", "e to the power x."},
    {G::kNumbers, "", "0."},
    {G::kScreen, "col, row, w, h, ch", "Fills a rectangle with the first character of ch, attributes unchanged."},
    {G::kStrings, "needle, hay", "Position (from 0) of the first needle in hay; -1 when not found."},
    {G::kNumbers, "x", "Largest whole number not above x."},
    {G::kNumbers, "pmt, rate, periods", "Future value of periods payments of pmt at rate; error 506 and 0 for rate 0."},
    {G::kScreen, "col, row", "Moves the cursor; 0 when the place is off the screen."},
    {G::kScreen, "flag", "Turns help on F1 on or off."},
    {G::kNumbers, "cond, a, b", "The number a when cond is true, else b (both evaluated)."},
    {G::kStrings, "cond, a, b", "The string a when cond is true, else b (both evaluated)."},
    {G::kNumbers, "p, q", "1 when p is false or q is true."},
    {G::kArrays, "", "Sets every variable to 0 or empty and clears every array; gives 1."},
    {G::kScreen, "col, row, width, decimals, value", "Lets the user edit the number value in a field; the number left there."},
    {G::kScreen, "col, row, width, text", "Lets the user edit text in a field; the text left there."},
    {G::kScreen, "col, row, w, h", "Swaps foreground and background colours in a rectangle."},
    {G::kScreen, "", "Reads and drops every waiting key; LASTKEY becomes 0."},
    {G::kScreen, "", "Code of the last key read (see docs/console.md for the codes)."},
    {G::kScreen, "", "Waits for a key and gives its code; Esc, F1 and Alt-D act as everywhere."},
    {G::kScreen, "", "Code of a waiting key without taking it; 0 when none waits."},
    {G::kScreen, "ms", "Waits up to ms milliseconds for a key; its code, 0 when the time ran out."},
    {G::kStrings, "text, n", "The first n characters of text."},
    {G::kStrings, "text", "Number of characters of text."},
    {G::kSystem, "program", "Starts program (its extension made .EXE) in place of the run-time; returns only when it cannot."},
    {G::kScreen, "name, col, row", "Shows the screen of that name at col, row; 0 when there is none."},
    {G::kNumbers, "x", "Natural logarithm of x."},
    {G::kNumbers, "x", "Common (base 10) logarithm of x."},
    {G::kStrings, "text", "text with A-Z made a-z."},
    {G::kNumbers, "a, b", "The larger of a and b."},
    {G::kStrings, "text, start, count", "count characters of text from position start (from 0)."},
    {G::kNumbers, "a, b", "The smaller of a and b."},
    {G::kNumbers, "a, b", "Unsigned 32-bit remainder of a by b; error 506 and 0 when b is 0."},
    {G::kNumbers, "p", "1 when p is false."},
    {G::kNumbers, "p, q", "1 when p or q is true."},
    {G::kSystem, "path", "Changes the current folder; 1 on success."},
    {G::kSystem, "command", "Runs a command through the command interpreter and waits; 1 when it succeeded."},
    {G::kSystem, "src, dst", "Copies the file src to dst; 1 on success."},
    {G::kSystem, "path", "Deletes a file; 1 on success."},
    {G::kSystem, "pattern, attr, names, sizes, stamps, attrs", "Lists the folder entries matching pattern into the four arrays; how many."},
    {G::kSystem, "letter", "Makes the drive current (when given); the code of the current drive's letter."},
    {G::kSystem, "letter", "State of a floppy drive: 0 ready, 1 no disk, 2 not formatted, 4 other failure, -1 no drive."},
    {G::kSystem, "path", "1 when the file or folder exists."},
    {G::kSystem, "path", "Creates a folder; 1 on success."},
    {G::kSystem, "", "Does nothing; gives 1."},
    {G::kSystem, "path", "Removes an empty folder; 1 on success."},
    {G::kSystem, "old, new", "Renames or moves a file within its drive; 1 on success."},
    {G::kSystem, "info", "Fills elements 0-7 of a number array with facts about the machine; 0 and error 500 when it is too small."},
    {G::kSystem, "", "The current drive and folder, as C:\\FOLDER."},
    {G::kScreen, "device", "Sets the printer device that print lines write to; an empty name changes nothing."},
    {G::kScreen, "col, row, w, h, attr, mask", "Paints a rectangle's attributes: mask bits kept, the others taken from attr."},
    {G::kSystem, "ms", "Waits ms milliseconds; gives 1."},
    {G::kSystem, "seg, off", "The byte at the PC memory address seg:off."},
    {G::kSystem, "seg, off", "The 16-bit word at the PC memory address seg:off."},
    {G::kNumbers, "", "pi, 3.141592653589793."},
    {G::kNumbers, "principal, rate, periods", "Payment per period that repays principal at rate; error 506 and 0 for rate 0."},
    {G::kSystem, "seg, off, value", "Stores a byte at the PC memory address seg:off; gives 1."},
    {G::kSystem, "seg, off, value", "Stores a 16-bit word at the PC memory address seg:off; gives 1."},
    {G::kScreen, "", "Restores the screen saved last by SCRPUSH; 0 when none is saved."},
    {G::kNumbers, "x, y", "x to the power y."},
    {G::kScreen, "", "Saves the screen (at most 10 deep); 0 when it cannot."},
    {G::kNumbers, "pmt, rate, periods", "Present value of periods payments of pmt at rate; error 506 and 0 for rate 0."},
    {G::kSystem, "", "Closes every file and ends the program with exit status 1."},
    {G::kNumbers, "x", "x degrees in radians."},
    {G::kNumbers, "", "Next pseudo-random number, 0 to 1 (both included)."},
    {G::kNumbers, "fv, pv, periods", "Rate per period for pv to grow to fv in periods; 0 for invalid arguments."},
    {G::kStrings, "text, n", "text repeated n times, kept below 80 characters."},
    {G::kStrings, "text, start, count, insert", "text with count characters from start replaced by insert."},
    {G::kStrings, "text, n", "The last n characters of text."},
    {G::kNumbers, "x, places", "x rounded to places decimals (negative: to tens, hundreds...); 0 leaves x as it is."},
    {G::kNumbers, "seed", "Restarts the pseudo-random sequence from seed; gives 1."},
    {G::kNumbers, "x", "Sine of x radians."},
    {G::kNumbers, "cost, salvage, life", "Straight-line depreciation per period; error 511 and 0 for life 0."},
    {G::kStrings, "text", "Four-character sound code of text: its first letter and three digits."},
    {G::kNumbers, "x", "Square root of x."},
    {G::kNumbers, "x, width, decimals", "Text of x right-aligned in width with decimals places; width 0 gives the short %g form."},
    {G::kNumbers, "n", "n with its English ordinal suffix (1st, 2nd, 11th)."},
    {G::kNumbers, "cost, salvage, life, period", "Sum-of-years'-digits depreciation for period; error 511 and 0 for life not above 0."},
    {G::kNumbers, "x", "Tangent of x radians."},
    {G::kNumbers, "pmt, rate, fv", "Periods of payments pmt at rate to reach fv; error 511 and 0 for rate or pmt not above 0."},
    {G::kStrings, "text, mode", "text without blanks at both ends (mode 0), the right end (1) or the left end (2)."},
    {G::kNumbers, "", "1."},
    {G::kStrings, "text", "text with a-z made A-Z."},
    {G::kNumbers, "text", "The number at the start of text; 0 when there is none."},
    {G::kNumbers, "", "The run-time's version, 2.11."},
    {G::kNumbers, "p, q", "1 when exactly one of p and q is true."},
}};

// Heading of a group in the reference.
constexpr std::string_view BuiltinGroupTitle(BuiltinGroup group) {
  // There is no default label, so that a compiler that checks switches over enumerations can
  // report an enumerator without a case. Each title is a literal, and the view returned stays
  // valid for the whole run.
  switch (group) {
    // Number formatting, the ordinal suffix and reading a number from text are found under this
    // heading, not under "Strings".
    case G::kNumbers: return "Numbers, logic and finance";
    case G::kStrings: return "Strings";
    // The words "and variables" are there for a single row, the one that resets every variable
    // along with the arrays; the other rows of the group take an array as their first argument.
    case G::kArrays: return "Arrays and variables";
    // One heading serves both because the row for the present moment gives a date and a time in a
    // single number.
    case G::kDates: return "Dates and times";
    // Data files and indexes are numbered separately: opening a file gives an area number and
    // opening an index an index number. Both use 0 for failure, which leaves 0 free to mean every
    // index of the current area in the row that rebuilds them.
    case G::kDatabase: return "Data files and indexes";
    // Names errors as well, since the rows that clear, read and test the last-error record are
    // listed here beside the switch that shows or hides the messages.
    case G::kScreen: return "Screen, keyboard, sound, errors and switches";
    // Two rows start programs in different ways: one puts the program in place of the run-time and
    // returns only on failure, the other waits for a command to finish and gives its success.
    case G::kSystem: return "Files, folders, programs and the machine";
  }
  // Reached only by a value without a case, such as an integer cast to the enumeration. Without
  // this line such a value would run off the end of a function that must return something, which
  // is undefined behaviour.
  return "";
}

}  // namespace kelm::core

#endif  // KELM_CORE_BUILTIN_DOCS_H_
