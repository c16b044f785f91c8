// The station's options: key/value pairs of the option table VARIC.DBF
// (fields KEY C20 and VALUE C80, no index), each key overridable for one
// process (and the programs it starts) through the environment variable VARIC
// ("KEY value;KEY value", an entry starting with '*' ends the list).
//
// Every operation opens the table, does its work and closes it again, so the
// table is never held open between calls.  Keys compare trimmed and without
// regard to ASCII letter case.  The store is not re-entrant: a look-up made
// while the table is open (from a trace inside the store) finds nothing.
#pragma once

// ---------------------------------------------------------------- look-up
// Value of an option, or null when absent.  The text (at most 80 characters,
// trimmed) lives in a buffer of the option store that the next look-up
// overwrites.  OptionGetIn reads the table of the given directory (null =
// search VARIC.DBF in the current directory, then UIPATH, then UTPATH).
const char* OptionGet(const char* key);
const char* OptionGetIn(const char* key, const char* dir);
// Where the last look-up found its value: 0 nowhere, 1 table, 2 environment.
int OptionSource();

// ---------------------------------------------------------------- changes
// Store a value (null = empty; at most 80 characters are kept), creating the
// table when there is none: 1 an existing record was updated (and undeleted),
// 0 a record was appended, -1 failure (also for a null or empty key).
int OptionSet(const char* key, const char* value);
int OptionSetIn(const char* key, const char* value, const char* dir);
// Mark the first record of the key deleted: 1 deleted, 0 not found, -1 failure.
int OptionRemove(const char* key);
int OptionRemoveIn(const char* key, const char* dir);
// Undelete the first record of the key: 1 recalled, 0 not found, -1 failure.
int OptionRestore(const char* key);
int OptionRestoreIn(const char* key, const char* dir);

// ---------------------------------------------------------------- the table
// Opens the option table of dir (null = search as OptionGetIn does; "." when
// not found), creating it when create is 1: 1 opened an existing table, 0
// created and opened, -1 failure or the table is already open.
int OptionAccessDBase(const char* dir, int create);
// On the table OptionAccessDBase opened; each closes it before returning.
// Results as OptionSet, OptionRemove, OptionRestore; -1 when it is not open.
int OptionUpdate(const char* key, const char* value);
int OptionDelete(const char* key);
int OptionRecall(const char* key);

// ---------------------------------------------------------------- accessors
// One per known key, through OptionGet (so the VARIC override applies).
// Integers read as decimal numbers (leading blanks, a sign, digits; 0 when
// there are none), reals with fraction and exponent.  Accessors marked
// "cached" look their key up once per run.  Text accessors copy into a
// caller's buffer of at least OPTION_TEXT_SIZE bytes.
constexpr int OPTION_TEXT_SIZE = 81;

int OptionDebug();            // DEBUG: 1 when present; cached
const char* OptionLanguage(); // LANGUAGE: "ENGLISH" when absent; cached
const char* OptionDateDos();  // DATEDOS: first three characters, "DMY" when absent
const char* OptionDataDir();  // DATADIR: "C:\VIDUZ" when absent; cached
const char* OptionLocalDir(); // LOCALDIR: "C:\LOCAL\" when absent; cached
const char* OptionPathList(); // PATHLIST: directories by commas or blanks; null when absent
int OptionCilMode();          // CILMODE: 11
int OptionDchKey();           // DCHKEY: 0; values outside 0..3 read as 0
// DISPMACHINE " %d [%lf %lf %lf %d]": type 0 or more alone, a negative type
// with all four parameters; 1 when accepted, else 0 with type 0, reals 0.0
// and integer 0.  Null outputs are skipped.
int OptionDispMachine(int* type, double* p1, double* p2, double* p3, int* p4);
int OptionEscape();   // ESCAPE: 0
int OptionKeyboard(); // KEYBOARD: 1 when present; cached
// KEYS " %d %d %d %d": 1 when all four read (a fourth above 0 becomes 1),
// else 0 with 2, 2, 2, 1.
int OptionKeys(int* k1, int* k2, int* k3, int* k4);
int OptionLab();        // LAB: 1 when present; cached
int OptionColPrinter(); // COLPRINTER: 1 when present; every call
int OptionPrnMode();    // PRNMODE: 0; cached
int OptionRgbMode();    // RGBMODE: 0; cached
// SPECTRO " %d %d %x %d": 1 when four read, else 0 with 1, 0, 0xF3, 15.
int OptionSpectro(int* a, int* b, int* c, int* d);
// SPECTRO " %d %d %x %d %d": 1 with five, or four (fifth 15); else 0 with
// 4, 1, 0xF3, 10, 15.  Null outputs are skipped.
int OptionSpectro5(int* a, int* b, int* c, int* d, int* e);
int OptionSwitchMode();         // SWITCHMODE: 0
int OptionSystems();            // SYSTEMS: 0
int OptionRecipes(char* text);  // RECIPES: 1 when present; "" when absent
int OptionDeMax(double* value); // DEMAX: 1 when present; 10.0 when absent
int OptionLabel(char* text);    // LABEL: as OptionRecipes
int OptionCustom(char* text);   // CUSTOM: as OptionRecipes
// ADDRESS1, ADDRESS2, ADDRESS3: 1 when any of them is present.
int OptionAddress(char* line1, char* line2, char* line3);
int OptionLabelMode();            // LABELMODE: 0
int OptionDchGray(char* text);    // DCHGRAY: as OptionRecipes
int OptionDchPrn(char* text);     // DCHPRN: as OptionRecipes
int OptionMoney();                // MONEY: 1 when present; cached
int OptionTxtPrinter(char* text); // TXTPRINTER: as OptionRecipes
int OptionBoxType();              // BOXTYPE: 1 when present; every call
int OptionMonCal(char* text);     // MONCAL: as OptionRecipes
const float* OptionGrayEdge();    // GRAYEDGE: -1.0 when absent; a static value
// PRNCOL " %d %d %d": 0, 1, 0 stored first, then overwritten by what is
// read; 1 only when all three were read.
int OptionPrnCol(int* a, int* b, int* c);

// Forgets the cached accessor results, as at the start of a new run (test
// programs that run several runs in one process).
void OptionForgetCached();
