// An ADIF record read as a QSO: which of the record's fields the program
// uses and how (the band from BAND or FREQ, the squares, the confirmation,
// the QSO's key and its country), for the records of the ADIF reader.
#pragma once

#include <cstddef>
#include <cstdint>

#include "adif_reader.h"
#include "bands.h"
#include "worked_table.h"

namespace kelvora {

// Why a whole record cannot make a QSO, or null when it makes one into
// *qso: its problem's text; "no CALL"; "no BAND or FREQ in a band" when
// neither names a band and `fallback` is unknown. Used: CALL (spaces around
// it dropped); BAND (a band name, BandOfName: the ADIF bands this program
// has no band of are `other`), or, when it is missing or no band, FREQ in
// MHz, or else `fallback`; GRIDSQUARE's first four characters and each
// square of VUCC_GRIDS (fields A-R, either case), at most four in all, each
// once; confirmed when QSL_RCVD, LOTW_QSL_RCVD or EQSL_QSL_RCVD begins with
// Y or V (either case); its key (QsoKey) from the call, the band, SUBMODE
// when it has one (WSJT-X logs FT4 as MODE MFSK, SUBMODE FT4, and reports
// it live as "FT4") or else MODE, and the start QSO_DATE and TIME_ON give
// (no key when either is missing or no date or time); the DXCC entity from
// DXCC (a number 0 to kMaxDxcc, 0 for none, as in a maritime mobile's
// record), the CQ zone from CQZ (1 to 40) and the continent from CONT, each
// one that is missing or not such a value taken from CALL by LookupCountry
// (0 when it cannot be placed).
const char* AdifRecordToQso(const AdifRecord& record, Band fallback, LoggedQso* qso);

// The minute (MinuteOf) ADIF's QSO_DATE ("20261225") and TIME_ON ("1644" or
// "164454"; the seconds are dropped) stand for, or -1 when either is not
// one: a date of eight digits and a time of four or six, each a real one.
int64_t AdifStartMinute(const char* date, size_t dateLength, const char* time, size_t timeLength);

// The band of an ADIF FREQ text in MHz ("14.0755", "7.0745", "144.174");
// `unknown` when it is not a frequency or 0.
Band AdifFrequencyBand(const char* text, size_t length);

}  // namespace kelvora
