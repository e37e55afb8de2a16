// transform.h - the line transformation of the message text: every line
// ending becomes CR LF and a period at the start of a line is doubled.
#ifndef SMTPCLIENT_TRANSFORM_H
#define SMTPCLIENT_TRANSFORM_H

#include "message/message.h"

// Fills lpOut with the line transformation of lpInput[*lpnTaken, cbInput)
// until the input is used up or cbOut bytes are written; advances *lpnTaken
// and *lpnLineState (one of the LINE_* values); returns the bytes written.
// The state carries a line ending or a leading period that is split between
// calls, so the text transforms the same in any number of pieces.
INT TransformText(const BYTE *lpInput, INT cbInput, INT *lpnTaken,
                  UINT *lpnLineState, char *lpOut, INT cbOut);

#endif
