#pragma once

#include "gui/toolkit/GUILayoutContainer.h"

#include <cstdint>
#include <vector>

// CGUIGridContainer: places its children in a table, row by row, with
// each column as wide as its widest child and each row as tall as its
// tallest. Columns (rows) that hold a resizable child share the spare
// width (height); without any, every column (row) gets an equal part of
// it. hgridalign and vgridalign place the whole table in the container.
// The table holds at most rows x cols children; further children are
// refused by AddChild and InsertChild. Rows or columns of 0 count as 1.
//
// Threads: GUI thread only.
class CGUIGridContainer : public CGUILayoutContainer {
public:
    CGUIGridContainer();
    // The factory's form; the attributes themselves arrive by SetAttributes.
    CGUIGridContainer(int count, const char16_t* const* names, const char16_t* const* values);
    ~CGUIGridContainer() override;

    void SetAttributes(int count, const char16_t* const* names, const char16_t* const* values) override;
    bool AddChild(CGUIElement* element) override;
    void InsertChild(CGUIElement* element, CGUIElement* after) override;
    void Relayout() override;
    void SetSize(int32_t width, int32_t height) override;

    // Reallocates the column and row arrays zeroed and requests a relayout;
    // values below 1 count as 1.
    void SetGridSize(int32_t rows, int32_t cols);
    int32_t GetRows() const { return m_rows; }
    int32_t GetCols() const { return m_cols; }
    int32_t Capacity() const { return m_rows * m_cols; }
    void SetGridAlignment(int32_t horizontal, int32_t vertical);
    int32_t GetHGridAlign() const { return m_hgridalign; }
    int32_t GetVGridAlign() const { return m_vgridalign; }

    // (cols - 1) x hgap + 2 x hpad + natural width, and the same for the
    // height; measured first when a relayout is pending.
    int32_t PreferredWidth();
    int32_t PreferredHeight();
    int32_t GetNaturalWidth() const { return m_naturalWidth; }
    int32_t GetNaturalHeight() const { return m_naturalHeight; }
    const std::vector<int32_t>& GetColumnWidths() const { return m_columnWidths; }
    const std::vector<int32_t>& GetRowHeights() const { return m_rowHeights; }
    int32_t GetResizableColumns() const { return m_resizableColumns; }
    int32_t GetResizableRows() const { return m_resizableRows; }

protected:
    // Adds a child without the capacity check (the option panel's own
    // title row and body).
    bool AddCell(CGUIElement* element);

    int32_t m_rows = 1;
    int32_t m_cols = 1;
    std::vector<int32_t> m_columnWidths;
    std::vector<int32_t> m_rowHeights;
    std::vector<bool> m_columnFlags;
    std::vector<bool> m_rowFlags;
    int32_t m_resizableColumns = 0;
    int32_t m_resizableRows = 0;
    int32_t m_hgridalign = 3;
    int32_t m_vgridalign = 3;
    int32_t m_naturalWidth = 0;
    int32_t m_naturalHeight = 0;
};
