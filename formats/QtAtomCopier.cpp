/*
 * Serialises an atom tree through one fixed buffer, as a walk that can stop and resume.
 * StepBuffered takes each atom through header, preamble and payload phases; m_current, m_phase and
 * m_copied keep the place between calls. Each call refills the buffer from its start, so the
 * caller must consume the bytes before stepping again, as CopyAll does.
 */
#include "formats/QtAtomCopier.h"

#include "core/FileReader.h"
#include "formats/QtAtom.h"
#include "formats/QtMetaDataManager.h"

#include <algorithm>

namespace QTVNX {

CQtAtomCopier::CQtAtomCopier(const CQtMetaDataManager& manager, Tarvex::CFileReader& source, CQtAtom* start,
                             CQtAtom* root)
    : m_manager(manager), m_source(source), m_current(start), m_root(root), m_buffer(kBufferBytes, 0)
{
    // With no top-level atoms either, m_current stays null and the first step returns kFinished
    // with an empty buffer.
    if (m_current == nullptr) {
        const auto top = manager.TopLevelAtoms();
        m_current = top.empty() ? nullptr : top.front();
    }
}

void CQtAtomCopier::Advance()
{
    m_phase = 0;
    m_copied = 0;
    CQtAtom* next = m_manager.NextInPreorder(m_current);
    // Preorder runs on past the root's subtree, so the next atom must have the root among its
    // ancestors; a sibling of the root ends the walk.
    if (m_root != nullptr && next != nullptr) {
        bool inside = false;
        for (CQtAtom* up = next->GetParent(); up != nullptr && !inside; up = up->GetParent())
            inside = up == m_root;
        if (!inside)
            next = nullptr;
    }
    m_current = next;
}

CQtAtomCopier::StepResult CQtAtomCopier::StepBuffered()
{
    m_fill = 0;
    while (m_current != nullptr && !m_error) {
        const size_t room = kBufferBytes - m_fill;
        if (m_phase == 0) {
            // Headers are never split: with 10 bytes of room, a 16-byte header waits for the next
            // call, still in phase 0.
            if (room < m_current->HeaderLength())
                return StepResult::kBufferFull;
            m_fill += m_current->WriteHeader(m_buffer.data() + m_fill);
            m_phase = 1;
        } else if (m_phase == 1) {
            const uint32_t length = m_current->PreambleLength();
            if (room < length)
                return StepResult::kBufferFull;
            // A preamble made in memory (a new "meta") is all zeros.
            const std::vector<uint8_t>& preamble = m_current->GetPreamble();
            std::fill_n(m_buffer.data() + m_fill, length, uint8_t(0));
            std::copy_n(preamble.data(), std::min<size_t>(preamble.size(), length), m_buffer.data() + m_fill);
            m_fill += length;
            m_phase = 2;
            m_copied = 0;
        } else if (m_current->HasChildren()) {
            // The walk writes the children as atoms of their own, so copying the payload here
            // would duplicate them.
            Advance();
        } else {
            const uint64_t length = m_current->DataLength();
            if (m_copied >= length) {
                Advance();
                continue;
            }
            if (room == 0)
                return StepResult::kBufferFull;
            // A 300000-byte payload after an 8-byte header at the buffer's start goes out as
            // 131064, 131072 and 37864 bytes when reads are full.
            const int64_t want = int64_t(std::min<uint64_t>(room, length - m_copied));
            const int64_t got = m_current->ReadDataRange(m_source, m_buffer.data() + m_fill, int64_t(m_copied), want);
            if (got <= 0 || got > want) {
                m_error = true;
                return StepResult::kError;
            }
            m_fill += size_t(got);
            m_copied += uint64_t(got);
        }
    }
    return m_error ? StepResult::kError : StepResult::kFinished;
}

bool CQtAtomCopier::CopyAll(const std::function<bool(const uint8_t*, size_t)>& sink)
{
    for (;;) {
        const StepResult result = StepBuffered();
        if (result == StepResult::kError)
            return false;
        // The last bytes arrive together with kFinished, so the sink must run before that test.
        if (m_fill != 0 && !sink(m_buffer.data(), m_fill)) {
            m_error = true;
            return false;
        }
        if (result == StepResult::kFinished)
            return true;
    }
}

} // namespace QTVNX
