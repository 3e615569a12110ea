#ifndef QUARNEL_IO_VALUEUNITS_H
#define QUARNEL_IO_VALUEUNITS_H

// The readers keep no modality, so whether a volume's values are Hounsfield units is told from
// its range: the lowest value is air or a scanner's padding (-1024, -2000, -3024) and the highest
// lies above soft tissue but below anything a CT stores. The slice window's CT presets and the
// transfer-function presets ask the same question and must get the same answer.
inline bool valuesLookLikeHounsfield(double lowest, double highest)
{
    return lowest >= -3100.0 && lowest <= -900.0 && highest >= 100.0 && highest <= 40000.0;
}

#endif
