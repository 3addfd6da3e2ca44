#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "card/CardState.h"
#include "card/Pcsc.h"
#include "readers/ReaderSelection.h"

namespace telvar {

using AttributeBytes = std::vector<std::uint8_t>;

// The value formats of the attribute report, each from exactly the bytes the reader returned.
std::string FormatText(const AttributeBytes& bytes);
std::string FormatDottedVersion(const AttributeBytes& bytes);
std::string FormatChannel(const AttributeBytes& bytes);
std::string FormatNumber(const AttributeBytes& bytes);
// "Inserted" or "Removed"; `present` tells which.
std::string FormatCardStatus(const AttributeBytes& bytes, bool& present);
std::string FormatAtr(const AttributeBytes& bytes);

// Get Attributes: one line per answered attribute into the message area (the first replaces
// it, the rest are appended), a box for each failed query, the protocol rows only with a card.
void GetAttributes(Pcsc& pcsc, Module1& card, ReaderSelectionView& view);

// The three lines of the driver version report, from the 20-byte answer record.
std::string VersionReportText(const std::uint8_t* record);

// Get Version: the vendor's version request, its three lines into the message area.
void GetVersion(Pcsc& pcsc, Module1& card, ReaderSelectionView& view);

}  // namespace telvar
